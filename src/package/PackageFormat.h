#pragma once
// Where every field of the update package lies. The reader, the writer and the
// tools all take positions from here; nothing else spells out an offset.

#include <cstddef>
#include <cstdint>

namespace tavro::package_format {

// File header, bytes 0 to 127.
inline constexpr size_t kFileHeaderSize = 128;
inline constexpr size_t kModelOffset = 32;
inline constexpr size_t kModelSize = 16;
inline constexpr size_t kVersionOffset = 48;
inline constexpr size_t kVersionSize = 16;
inline constexpr size_t kKeyNameOffset = 80;  // three fields in a row
inline constexpr size_t kKeyNameSize = 8;
inline constexpr size_t kPartCountOffset = 123;
// Both kinds of header end with the checksum of the bytes before it.
inline constexpr size_t kHeaderChecksumOffset = 124;
inline constexpr size_t kHeaderSummedLength = 124;

// Data header of part k (0-based) at 128 * (k + 1); fields relative to it.
inline constexpr size_t kDataHeaderSize = 128;
inline constexpr size_t kChipTagOffset = 44;
inline constexpr size_t kChipTagSize = 4;
inline constexpr size_t kConfigOffsetField = 64;
inline constexpr size_t kConfigLengthField = 68;
inline constexpr size_t kConfigChecksumField = 72;
inline constexpr size_t kDataOffsetField = 112;
inline constexpr size_t kDataLengthField = 116;
inline constexpr size_t kDataChecksumField = 120;

constexpr size_t DataHeaderPosition(size_t part) { return kFileHeaderSize + kDataHeaderSize * part; }

static_assert(kModelOffset + kModelSize == kVersionOffset);
static_assert(kKeyNameOffset + 3 * kKeyNameSize <= kPartCountOffset);
static_assert(kHeaderChecksumOffset + 4 == kFileHeaderSize);
static_assert(kHeaderChecksumOffset + 4 == kDataHeaderSize);
static_assert(DataHeaderPosition(0) + kConfigOffsetField == 192);
static_assert(DataHeaderPosition(2) + kDataChecksumField == 504);
static_assert(DataHeaderPosition(1) + kChipTagOffset == 300);

} // namespace tavro::package_format
