/*
 * Builds the A1 packet header and checksum request as fixed-size arrays and compares the header's
 * echo. Both arrays start zeroed, which supplies the trailing zero bytes of each layout.
 */
#include "protocol/A1Requests.h"

#include "common/Wire.h"

#include <algorithm>

namespace tavro::boot {

A1Header EncodeA1Header(uint32_t address, uint32_t packetLength, uint16_t packetSum)
{
    A1Header header{};
    header[A1HeaderLayout::kCode] = kHeader;
    wire::PutU32(&header[A1HeaderLayout::kAddress], address);
    wire::PutU16(&header[A1HeaderLayout::kPacketLength], static_cast<uint16_t>(packetLength));
    wire::PutU16(&header[A1HeaderLayout::kPacketSum], packetSum);
    return header;
}

bool IsA1HeaderEcho(std::span<const uint8_t> reply, const A1Header& header)
{
    // Passing both ends makes equal compare lengths as well, so a short or empty reply is a
    // mismatch and is not read past its end.
    return std::equal(reply.begin(), reply.end(), header.begin(), header.end());
}

std::array<uint8_t, kA1ChecksumLength> EncodeA1Checksum(uint32_t start, uint32_t count)
{
    std::array<uint8_t, kA1ChecksumLength> request{};
    request[A1ChecksumLayout::kCode] = kChecksum;
    wire::PutU32(&request[A1ChecksumLayout::kStart], start);
    wire::PutU32(&request[A1ChecksumLayout::kCount], count);
    return request;
}

} // namespace tavro::boot
