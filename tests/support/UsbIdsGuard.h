#pragma once
// Keeps a test's change of the configured USB ids from leaking into the next
// test: the ids in force when the guard is made come back when it goes.

#include "usb/CommonUsb.h"

#include <cstdint>

namespace tavro::test {

class UsbIdsGuard {
public:
    UsbIdsGuard() = default;
    ~UsbIdsGuard()
    {
        g_usbVendorId = m_vendorId;
        g_usbProductId = m_productId;
    }
    UsbIdsGuard(const UsbIdsGuard&) = delete;
    UsbIdsGuard& operator=(const UsbIdsGuard&) = delete;

private:
    uint32_t m_vendorId = g_usbVendorId;
    uint32_t m_productId = g_usbProductId;
};

} // namespace tavro::test
