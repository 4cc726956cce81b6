/*
 * Wraps libsodium's incremental generic hash, keeping its state type out of the header. Bytes go
 * in through Update in the order they are to be hashed, then Final closes the state;
 * RegionDigestOf calls Final itself, so use one or the other, once.
 */
#include "package/Blake2b.h"

#include "package/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace tavro {

struct Blake2b::State {
    crypto_generichash_state state;
};

Blake2b::Blake2b(size_t size) : m_state(std::make_unique<State>()), m_size(size)
{
    if (!minisign::SodiumReady() || crypto_generichash_init(&m_state->state, nullptr, 0, size) != 0)
        throw std::runtime_error("BLAKE2b is not available");
}

Blake2b::~Blake2b() = default;
Blake2b::Blake2b(Blake2b&&) noexcept = default;
Blake2b& Blake2b::operator=(Blake2b&&) noexcept = default;

void Blake2b::Update(const uint8_t* bytes, size_t count)
{
    crypto_generichash_update(&m_state->state, bytes, count);
}

std::vector<uint8_t> Blake2b::Final()
{
    std::vector<uint8_t> digest(m_size);
    crypto_generichash_final(&m_state->state, digest.data(), digest.size());
    return digest;
}

RegionDigest RegionDigestOf(Blake2b& hash)
{
    const std::vector<uint8_t> digest = hash.Final();
    RegionDigest region{};
    // A digest shorter than 32 bytes leaves the rest of the region digest zero; a longer one is
    // cut.
    std::copy_n(digest.begin(), std::min(digest.size(), region.size()), region.begin());
    return region;
}

} // namespace tavro
