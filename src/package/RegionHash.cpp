#include "package/RegionHash.h"

#include "package/PackageFile.h"

// Header-only use of xxhash: every platform builds it the same way, with
// nothing to link.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavro {

#if defined(TAVRO_XXH3_AVX2)
namespace xxh3_avx2 {
void Update(void* state, const unsigned char* bytes, size_t count);
} // namespace xxh3_avx2
#endif

namespace {

// The same hash either way: XXH3's result does not depend on the form it was
// computed in, so a state may be reset and finished by the SSE2 code and fed
// by the AVX2 code.
using UpdateFunction = void (*)(XXH3_state_t*, const uint8_t*, size_t);

void UpdateBySse2(XXH3_state_t* state, const uint8_t* bytes, size_t count)
{
    XXH3_128bits_update(state, bytes, count);
}

#if defined(TAVRO_XXH3_AVX2)
void UpdateByAvx2(XXH3_state_t* state, const uint8_t* bytes, size_t count)
{
    xxh3_avx2::Update(state, bytes, count);
}
#endif

UpdateFunction ChooseUpdate()
{
#if defined(TAVRO_XXH3_AVX2)
    // Perhaps before the compiler's own detection has run (from a static
    // initialiser); calling it again costs nothing.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return UpdateByAvx2;
#endif
    return UpdateBySse2;
}

} // namespace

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
    // Chosen at the first use, once, even when two lanes start together.
    static const UpdateFunction update = ChooseUpdate();
    update(&m_states->lanes[lane], bytes, count);
}

void RegionHasher::Add(const uint8_t* bytes, size_t count)
{
    if (m_added < m_firstLane) {
        const uint64_t room = m_firstLane - m_added;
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
