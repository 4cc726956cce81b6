#pragma once
// A strong hash of a package region, beside the format's byte sum: a sum
// cannot see bytes that trade places, so validation records this hash of
// every region of every package and extraction recomputes it over the very
// bytes it writes. Fast and not cryptographic (XXH3 128-bit); a signed
// package's regions also keep their BLAKE2b (package/Blake2b.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavro {

// XXH3 128-bit of each of the region's two lanes (see package_file::FirstLaneLength):
// validation reads the lanes at the same time, extraction in order.
struct RegionHash {
    std::array<uint64_t, 4> words{};
    bool operator==(const RegionHash&) const = default;
};

class RegionHasher {
public:
    explicit RegionHasher(uint64_t length);
    ~RegionHasher();
    RegionHasher(const RegionHasher&) = delete;
    RegionHasher& operator=(const RegionHasher&) = delete;

    // Bytes of one lane, in that lane's order; the two lanes may be fed from
    // two threads at once.
    void AddToLane(int lane, const uint8_t* bytes, size_t count);
    // Bytes of the region in order; they are split between the lanes here.
    void Add(const uint8_t* bytes, size_t count);
    RegionHash Finish() const;

private:
    struct States;
    std::unique_ptr<States> m_states;
    uint64_t m_firstLane;
    uint64_t m_added = 0;
};

} // namespace tavro
