/*
 * Hashes a region as two separate XXH3 128-bit lanes split at one position fixed by the region's
 * length. Add routes bytes by its running count, which AddToLane leaves alone, so one hasher is
 * fed through one of the two, not a mix.
 */
#include "package/RegionHash.h"

#include "package/PackageFile.h"

// Header-only use of xxhash: every platform builds it the same way, with
// nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavro {

struct RegionHasher::States {
    XXH3_state_t lanes[2];
};

RegionHasher::RegionHasher(uint64_t length)
    : m_states(std::make_unique<States>()), m_firstLane(package_file::FirstLaneLength(length))
{
    for (XXH3_state_t& lane : m_states->lanes)
        XXH3_128bits_reset(&lane);
}

RegionHasher::~RegionHasher() = default;

void RegionHasher::AddToLane(int lane, const uint8_t* bytes, size_t count)
{
    XXH3_128bits_update(&m_states->lanes[lane], bytes, count);
}

void RegionHasher::Add(const uint8_t* bytes, size_t count)
{
    if (m_added < m_firstLane) {
        const uint64_t room = m_firstLane - m_added;
        // With a first lane of 100 bytes and 90 already added, a 30-byte call puts 10 bytes in
        // lane 0 and 20 in lane 1.
        const size_t first = count < room ? count : static_cast<size_t>(room);
        AddToLane(0, bytes, first);
        bytes += first;
        count -= first;
        m_added += first;
    }
    AddToLane(1, bytes, count);
    m_added += count;
}

RegionHash RegionHasher::Finish() const
{
    RegionHash hash;
    for (int lane = 0; lane < 2; ++lane) {
        const XXH128_hash_t laneHash = XXH3_128bits_digest(&m_states->lanes[lane]);
        hash.words[lane * 2] = laneHash.low64;
        hash.words[lane * 2 + 1] = laneHash.high64;
    }
    return hash;
}

} // namespace tavro
