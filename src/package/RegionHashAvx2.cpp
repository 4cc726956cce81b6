// XXH3's update compiled for AVX2, about three times as fast as its SSE2 form
// on the same processor; RegionHash.cpp calls it only where the processor has
// AVX2. This file includes nothing but xxhash itself, whose functions are all
// static here, so nothing compiled for AVX2 can be shared with other files.

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tavro::xxh3_avx2 {

void Update(void* state, const unsigned char* bytes, size_t count)
{
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), bytes, count);
}

} // namespace tavro::xxh3_avx2
