#include "usb/HidapiBackend.h"

#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <map>
#include <mutex>

#if defined(__linux__)
#include <unistd.h>
#endif
#if defined(_WIN32)
#include "common/NativeFile.h"

#include <windows.h>
// Defines the property keys here instead of only declaring them.
#include <initguid.h>
#include <devpkey.h>
#include <cfgmgr32.h>
#endif

namespace tavro {

namespace {

// hidapi keeps process-wide state; the last backend to go releases it.
std::mutex g_hidapiMutex;
int g_hidapiUsers = 0;

std::string ToUtf8(const wchar_t* text)
{
    std::string out;
    if (!text)
        return out;
    auto put = [&out](uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x110000) {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += '?';
        }
    };
    for (const wchar_t* p = text; *p; ++p) {
        uint32_t cp = static_cast<uint32_t>(*p);
        // UTF-16 where wchar_t is 16 bits wide (Windows).
        if constexpr (sizeof(wchar_t) == 2) {
            if (cp >= 0xD800 && cp < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
                ++p;
            }
        }
        put(cp);
    }
    return out;
}

// Where an interface's physical device sits: the key that folds its
// interfaces into one instrument, and its port.
struct Place {
    std::string physicalDevice;
    std::string port;
};

#if defined(_WIN32)
// The first of the location paths the configuration manager keeps for a
// device node ("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(3)"): the same for
// every plug into the same socket. Empty when it has none.
std::string LocationPathOf(DEVINST node)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, nullptr, &size, 0) !=
            CR_BUFFER_SMALL ||
        size < sizeof(wchar_t))
        return {};
    std::vector<wchar_t> paths(size / sizeof(wchar_t) + 1, L'\0');
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, reinterpret_cast<PBYTE>(paths.data()),
                                 &size, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING_LIST)
        return {};
    // A list of strings, each ending with a NUL: the first one is the path.
    return native::Utf8FromPath(std::filesystem::path(std::wstring(paths.data())));
}
#endif

// The USB device a hidraw node belongs to: /sys/class/hidraw/hidrawN/device is
// the HID device, its parent the USB interface, and the parent of that the USB
// device shared by all its interfaces.
Place PlaceOf(const std::string& path, hid_bus_type bus)
{
#if defined(__linux__)
    namespace fs = std::filesystem;
    if (bus == HID_API_BUS_USB && path.rfind("/dev/hidraw", 0) == 0) {
        std::error_code ec;
        const fs::path node = fs::path("/sys/class/hidraw") / fs::path(path).filename() / "device";
        const fs::path hid = fs::canonical(node, ec);
        if (!ec) {
            const fs::path usbInterface = hid.parent_path();
            const fs::path usbDevice = usbInterface.parent_path();
            // USB interface directories are named like "1-2:1.0", devices like "1-2".
            if (usbInterface.filename().string().find(':') != std::string::npos &&
                usbDevice.filename().string().find(':') == std::string::npos)
                return {usbDevice.string(), UsbPortOfSysfsPath(hid.string())};
        }
    }
#elif defined(_WIN32)
    // The configuration manager knows the device tree: a HID interface's
    // parent is the USB interface ("...&MI_01") of a composite device, whose
    // own parent is the USB device; a device with one interface is the parent.
    // Since Windows 8; looked up so that the import library need not have it.
    using GetInterfaceProperty = CONFIGRET(WINAPI*)(LPCWSTR, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);
    static const auto getInterfaceProperty = reinterpret_cast<GetInterfaceProperty>(reinterpret_cast<void*>(
        GetProcAddress(LoadLibraryW(L"cfgmgr32.dll"), "CM_Get_Device_Interface_PropertyW")));
    if (bus == HID_API_BUS_USB && getInterfaceProperty) {
        const std::wstring interfacePath = native::PathFromUtf8(path).wstring();
        wchar_t instance[MAX_DEVICE_ID_LEN + 1] = {};
        ULONG size = sizeof instance;
        DEVPROPTYPE type = 0;
        DEVINST node = 0;
        if (getInterfaceProperty(interfacePath.c_str(), &DEVPKEY_Device_InstanceId, &type,
                                              reinterpret_cast<PBYTE>(instance), &size, 0) == CR_SUCCESS &&
            CM_Locate_DevNodeW(&node, instance, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS &&
            CM_Get_Parent(&node, node, 0) == CR_SUCCESS &&
            CM_Get_Device_IDW(node, instance, MAX_DEVICE_ID_LEN, 0) == CR_SUCCESS) {
            if (std::wstring(instance).find(L"&MI_") != std::wstring::npos &&
                (CM_Get_Parent(&node, node, 0) != CR_SUCCESS ||
                 CM_Get_Device_IDW(node, instance, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS))
                return {path, {}};
            return {native::Utf8FromPath(std::filesystem::path(std::wstring(instance))), LocationPathOf(node)};
        }
    }
#else
    (void)bus;
#endif
    return {path, {}};
}

bool IsVendorDefined(uint16_t usagePage) { return usagePage >= 0xFF00; }

// True when `a` is the better interface of one physical device to talk to.
bool Prefer(const HidInterfaceEntry& a, const HidInterfaceEntry& b)
{
    if (IsVendorDefined(a.usagePage) != IsVendorDefined(b.usagePage))
        return IsVendorDefined(a.usagePage);
    const int ia = a.info.interfaceNumber < 0 ? INT_MAX : a.info.interfaceNumber;
    const int ib = b.info.interfaceNumber < 0 ? INT_MAX : b.info.interfaceNumber;
    return ia < ib;
}

// hidapi takes the report id in front of every report written.
constexpr size_t kReportIdLength = 1;

class HidapiDevice final : public HidDevice {
public:
    explicit HidapiDevice(hid_device* handle) : m_handle(handle) {}
    ~HidapiDevice() override { hid_close(m_handle); }
    HidapiDevice(const HidapiDevice&) = delete;
    HidapiDevice& operator=(const HidapiDevice&) = delete;

    // The instrument uses unnumbered reports: report id 0 goes first and is not
    // sent on the wire. The kernel bounds a blocked interrupt or control
    // transfer itself (5 s for USB), so a write cannot hang.
    HidIo Write(const Report& report, uint32_t /*timeoutMs*/) override
    {
        std::array<uint8_t, kReportIdLength + kReportSize> buffer{};
        std::copy(report.begin(), report.end(), buffer.begin() + kReportIdLength);
        const int written = hid_write(m_handle, buffer.data(), buffer.size());
        return written == static_cast<int>(buffer.size()) ? HidIo::Ok : HidIo::Error;
    }

    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        return ReadReportBefore(m_clock, timeoutMs,
                                [this](uint8_t* data, size_t size, int ms) {
                                    return hid_read_timeout(m_handle, data, size, ms);
                                },
                                report);
    }

private:
    hid_device* m_handle;
    SystemClock m_clock;
};

} // namespace

std::string UsbPortOfSysfsPath(const std::string& sysfsPath)
{
    // USB devices are named "BUS-PORT[.PORT...]"; root hubs "usbN", interfaces "1-2:1.0".
    const auto isUsbDevice = [](const std::string& name) {
        const size_t dash = name.find('-');
        if (dash == 0 || dash == std::string::npos || dash + 1 == name.size())
            return false;
        bool digitBefore = false;
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if (c >= '0' && c <= '9') {
                digitBefore = true;
                continue;
            }
            // Each separator follows a digit and is followed by one; dots only after the bus.
            if (!digitBefore || i + 1 == name.size() || (c == '-' ? i != dash : c != '.' || i < dash))
                return false;
            digitBefore = false;
        }
        return true;
    };
    const std::filesystem::path path(sysfsPath);
    std::vector<std::string> names;
    for (const auto& part : path)
        names.push_back(part.string());
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (isUsbDevice(*it))
            return *it;
    return {};
}

HidIo ReadReportBefore(Clock& clock, uint32_t timeoutMs, const HidReadOnce& readOnce, Report& report)
{
    const uint64_t deadline = clock.NowMs() + timeoutMs;
    for (;;) {
        const uint64_t now = clock.NowMs();
        const int ms = static_cast<int>(std::min<uint64_t>(deadline > now ? deadline - now : 0, INT_MAX));
        Report incoming{};
        const int read = readOnce(incoming.data(), incoming.size(), ms);
        if (read < 0)
            return HidIo::Error;  // unplugged or broken; never confused with silence
        if (read > 0) {
            // A shorter report leaves zeros behind it; the length fields decide.
            report = incoming;
            return HidIo::Ok;
        }
        if (clock.NowMs() >= deadline)
            return HidIo::Timeout;
    }
}

std::vector<HidDeviceInfo> FoldInterfaces(const std::vector<HidInterfaceEntry>& entries)
{
    std::vector<std::string> order;
    std::map<std::string, const HidInterfaceEntry*> best;
    for (const HidInterfaceEntry& entry : entries) {
        auto [it, inserted] = best.try_emplace(entry.physicalDevice, &entry);
        if (inserted)
            order.push_back(entry.physicalDevice);
        else if (Prefer(entry, *it->second))
            it->second = &entry;
    }
    std::vector<HidDeviceInfo> devices;
    for (const std::string& key : order)
        devices.push_back(best[key]->info);
    return devices;
}

HidapiBackend::HidapiBackend()
{
    std::lock_guard lock(g_hidapiMutex);
    if (g_hidapiUsers++ == 0)
        hid_init();
}

HidapiBackend::~HidapiBackend()
{
    std::lock_guard lock(g_hidapiMutex);
    if (--g_hidapiUsers == 0)
        hid_exit();
}

std::vector<HidDeviceInfo> HidapiBackend::Enumerate(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidInterfaceEntry> entries;
    {
        std::lock_guard lock(g_hidapiMutex);
        hid_device_info* list = hid_enumerate(vendorId, productId);
        for (const hid_device_info* d = list; d; d = d->next) {
            // hid_enumerate treats 0 as "any"; the instrument's ids are exact.
            if (!d->path || d->vendor_id != vendorId || d->product_id != productId)
                continue;
            HidInterfaceEntry entry;
            entry.info.path = d->path;
            entry.info.vendorId = d->vendor_id;
            entry.info.productId = d->product_id;
            entry.info.serialNumber = ToUtf8(d->serial_number);
            entry.info.product = ToUtf8(d->product_string);
            entry.info.interfaceNumber = d->interface_number;
            entry.usagePage = d->usage_page;
            Place place = PlaceOf(entry.info.path, d->bus_type);
            entry.physicalDevice = std::move(place.physicalDevice);
            entry.info.port = std::move(place.port);
            entries.push_back(std::move(entry));
        }
        hid_free_enumeration(list);
    }
    return FoldInterfaces(entries);
}

std::unique_ptr<HidDevice> HidapiBackend::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    hid_device* handle = nullptr;
    std::string reason;
    {
        std::lock_guard lock(g_hidapiMutex);
        handle = hid_open_path(device.path.c_str());
        if (!handle) {
            const wchar_t* text = hid_error(nullptr);
            reason = text ? ToUtf8(text) : "cannot open " + device.path;
        }
    }
    if (handle)
        return std::make_unique<HidapiDevice>(handle);
    if (failure) {
        *failure = {false, reason};
#if defined(__linux__)
        // hidapi does not keep errno across its own clean-up, so ask the node itself.
        if (access(device.path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
            *failure = {true, "permission denied: " + device.path};
        else if (access(device.path.c_str(), F_OK) != 0)
            *failure = {false, "the instrument is gone: " + device.path};
#elif defined(_WIN32)
        // hidapi's text is all there is after its clean-up; opening the
        // interface once more tells refused from gone.
        const std::wstring interfacePath = native::PathFromUtf8(device.path).wstring();
        const HANDLE probe = CreateFileW(interfacePath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe != INVALID_HANDLE_VALUE)
            CloseHandle(probe);
        else if (GetLastError() == ERROR_ACCESS_DENIED)
            *failure = {true, "access denied: " + device.path};
        else if (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)
            *failure = {false, "the instrument is gone: " + device.path};
#endif
    }
    return nullptr;
}

} // namespace tavro
