#pragma once
// A HID backend over the virtual instruments that tavro-sim serves as
// Unix-domain sockets in one directory (docs/virtual-device-protocol.md).
// A socket that refuses connections is a stale leftover and counts as absent.

#include "usb/HidBackend.h"

#include <filesystem>

namespace tavro {

class SocketBackend final : public HidBackend {
public:
    explicit SocketBackend(std::filesystem::path directory) : m_directory(std::move(directory)) {}

    std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override;
    std::unique_ptr<HidDevice> Open(const HidDeviceInfo& device, OpenFailure* failure) override;

    const std::filesystem::path& Directory() const { return m_directory; }

private:
    std::filesystem::path m_directory;
};

} // namespace tavro
