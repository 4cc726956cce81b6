#pragma once
// BLAKE2b over bytes that arrive in pieces, as libsodium computes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tavro {

// What a signed package records of each region it has verified.
inline constexpr size_t kRegionDigestSize = 32;
using RegionDigest = std::array<uint8_t, kRegionDigestSize>;

class Blake2b {
public:
    // A digest of `size` bytes, 16 to 64.
    explicit Blake2b(size_t size);
    ~Blake2b();
    Blake2b(Blake2b&&) noexcept;
    Blake2b& operator=(Blake2b&&) noexcept;

    void Update(const uint8_t* bytes, size_t count);
    std::vector<uint8_t> Final();

private:
    struct State;
    std::unique_ptr<State> m_state;
    size_t m_size;
};

RegionDigest RegionDigestOf(Blake2b& hash);

} // namespace tavro
