#include "usb/CommonUsb.h"

#include "protocol/ReportFrame.h"

#include <cstring>
#include <optional>

namespace tavro {

uint32_t g_usbVendorId = kDefaultVendorId;
uint32_t g_usbProductId = kDefaultProductId;

CommonUsb::CommonUsb(HidBackend& hid, Clock& clock) : m_hid(hid), m_clock(clock) {}

FindResult CommonUsb::FindDevice(HidDeviceInfo& found)
{
    const auto devices = m_hid.Enumerate(static_cast<uint16_t>(g_usbVendorId),
                                         static_cast<uint16_t>(g_usbProductId));
    if (devices.size() >= 2)
        return kFindFailed;
    if (devices.size() == 1)
        found = devices.front();
    return kFindAtMostOne;
}

bool CommonUsb::OpenDevice()
{
    m_openFailure = {};
    HidDeviceInfo found;
    if (FindDevice(found) != kFindAtMostOne) {
        m_openFailure.text = "more than one instrument is attached";
        return false;
    }
    if (found.path.empty()) {
        m_openFailure.text = "no instrument found";
        return false;
    }
    auto device = m_hid.Open(found, &m_openFailure);
    if (!device)
        return false;
    m_device = std::move(device);
    return true;
}

bool CommonUsb::EnsureOpen()
{
    if (!m_bOpen)
        m_bOpen = OpenDevice();
    return m_bOpen;
}

void CommonUsb::CloseDevice()
{
    m_device.reset();
    m_bOpen = false;
}

int32_t CommonUsb::WriteData(const uint8_t* data, uint32_t length)
{
    if (length == 0)
        return 0;
    if (InstrumentLost())
        return -1;
    uint32_t sent = 0;
    do {
        const uint32_t chunk = boot::ChunkLength(length, sent);
        boot::EncodeHostReport(m_report, length, sent, {data + sent, chunk});
        if (!m_device)
            return -1;
        // A report whose wait ran out counts as sent: the reply read next tells
        // whether the instrument got the message.
        if (m_device->Write(m_report, kReportTimeoutMs) == HidIo::Error)
            return -1;
        sent += chunk;
    } while (sent < length);
    return static_cast<int32_t>(sent);
}

ReadResult CommonUsb::ReadData(uint8_t* buffer, uint32_t length)
{
    if (InstrumentLost())
        return kReadTransferFailed;
    if (!m_bOpen && !m_device && !OpenDevice())
        return kReadNotOpen;
    uint32_t received = 0;
    // The total the reply announced first. A reply counts as complete only
    // when that total is the length asked for: a longer reply whose first
    // chunks happen to fill the buffer, or one whose reports disagree on its
    // length, is not the reply the caller expects.
    std::optional<int32_t> replyTotal;
    do {
        if (!m_device)
            return kReadTransferFailed;
        const uint64_t readStartedMs = m_clock.NowMs();
        const HidIo io = m_device->Read(m_report, kReportTimeoutMs);
        if (io == HidIo::Error)
            return kReadTransferFailed;
        if (io == HidIo::Timeout) {
            if (received == 0 && !replyTotal)
                NoteSilence(readStartedMs);
            break;
        }
        m_silentSinceMs.reset();
        const auto [offset, total] = boot::DecodeDeviceReport(m_report);
        if (offset < 0 || total < 0 || static_cast<uint32_t>(offset) != received || offset > total)
            break;
        if (replyTotal && total != *replyTotal)
            break;
        replyTotal = total;
        const uint32_t chunk = boot::ChunkLength(static_cast<uint32_t>(total), static_cast<uint32_t>(offset));
        if (received + chunk > length)
            break;
        if (chunk != 0)  // an empty reply may meet a caller with no buffer at all
            std::memcpy(buffer + received, boot::DeviceReportPayload(m_report, chunk).data(), chunk);
        received += chunk;
    } while (received != static_cast<uint32_t>(*replyTotal));
    const bool complete = received == length && replyTotal && static_cast<uint32_t>(*replyTotal) == length;
    return complete ? kReadComplete : kReadWrongLength;
}

bool CommonUsb::SendWhole(std::span<const uint8_t> message)
{
    return EnsureOpen() &&
           WriteData(message.data(), static_cast<uint32_t>(message.size())) == static_cast<int32_t>(message.size());
}

bool CommonUsb::ReceiveExactly(std::span<uint8_t> reply)
{
    return EnsureOpen() && ReadData(reply.data(), static_cast<uint32_t>(reply.size())) == kReadComplete;
}

void CommonUsb::NoteSilence(uint64_t readStartedMs)
{
    if (!m_silentSinceMs)
        m_silentSinceMs = readStartedMs;
    if (m_clock.NowMs() - *m_silentSinceMs >= kLostAfterSilentMs)
        m_lost = true;
}

} // namespace tavro
