// tavro-hid-bridge: turns one tavro-sim instrument into a kernel HID device,
// so the updater reaches it through hidraw exactly as it reaches a real one.
//
//   tavro-hid-bridge --socket PATH --gadget NAME --udc dummy_udc.N
//   tavro-hid-bridge --socket PATH --uhid [--realtime]
//   [--event-file FILE]   appends "first-output <ms since boot>" when the host
//                         first writes, "unplugged <ms>" when the socket closes
//
// The bridge claims the instrument over its socket, creates a HID device with
// the ids and serial number of the hello, relays every output report as an R
// frame and every R frame as an input report, and removes the device when the
// instrument's socket closes: an unplug as the host sees it.
//
// Gadget: a USB HID function (usb_f_hid) configured through configfs and bound
// to a dummy_hcd UDC, so the guest's own USB stack enumerates it and usbhid
// binds it, with real write back-pressure and the sysfs layout of a USB device.
// uhid: a HID device on the uhid bus; quicker to set up, but the kernel queues
// only 32 output events and drops the rest without making the writer wait.

#include <linux/uhid.h>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kReportSize = 64;
constexpr size_t kHelloSize = 80;
constexpr size_t kFrameSize = 1 + kReportSize;
using Report = std::array<uint8_t, kReportSize>;

// Vendor-defined usage page, 64-byte input and output reports, no report ids.
const std::vector<uint8_t> kReportDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (Vendor Defined 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x81, 0x02,        //   Input (Data, Variable, Absolute)
    0x95, 0x40,        //   Report Count (64)
    0x09, 0x01,        //   Usage (1)
    0x91, 0x02,        //   Output (Data, Variable, Absolute)
    0xC0,              // End Collection
};

struct Hello {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
};

// Thrown so that the device made so far is taken down again on the way out.
[[noreturn]] void Fail(const std::string& what)
{
    throw std::runtime_error(what + (errno ? std::string(": ") + std::strerror(errno) : ""));
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadAll(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

int64_t MillisecondsSinceBoot()
{
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

int ConnectAndClaim(const std::string& path, Hello& hello)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        Fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        Fail("connect " + path);
    std::array<uint8_t, kHelloSize> raw{};
    if (!ReadAll(fd, raw.data(), raw.size()) || std::memcmp(raw.data(), "TAVROSIM", 8) != 0)
        Fail("no hello from " + path);
    hello.vendorId = Le16(&raw[10]);
    hello.productId = Le16(&raw[12]);
    hello.serial.assign(reinterpret_cast<const char*>(&raw[16]), strnlen(reinterpret_cast<const char*>(&raw[16]), 64));
    std::array<uint8_t, kFrameSize> claim{};
    claim[0] = 'O';
    if (!WriteAll(fd, claim.data(), claim.size()))
        Fail("claim");
    std::array<uint8_t, kFrameSize> answer{};
    do {
        if (!ReadAll(fd, answer.data(), answer.size()))
            Fail("no answer to the claim");
    } while (answer[0] != 'A' && answer[0] != 'B');
    if (answer[0] != 'A')
        Fail("the instrument is busy");
    return fd;
}

// One HID device in the kernel, fed by the instrument's socket.
class Device {
public:
    virtual ~Device() = default;
    virtual int Fd() const = 0;
    // Reads what the host sent: true with a report, false when nothing was for us.
    virtual bool ReadOutput(Report& report) = 0;
    virtual bool WantsToWrite() const { return false; }
    virtual void QueueInput(const Report& report) = 0;
    virtual void FlushInput() {}
};

class UhidDevice final : public Device {
public:
    UhidDevice(const Hello& hello)
    {
        m_fd = open("/dev/uhid", O_RDWR | O_CLOEXEC);
        if (m_fd < 0)
            Fail("open /dev/uhid");
        uhid_event event{};
        event.type = UHID_CREATE2;
        auto& create = event.u.create2;
        std::snprintf(reinterpret_cast<char*>(create.name), sizeof(create.name), "tavro-sim %s", hello.serial.c_str());
        std::snprintf(reinterpret_cast<char*>(create.phys), sizeof(create.phys), "tavro-hid-bridge");
        std::snprintf(reinterpret_cast<char*>(create.uniq), sizeof(create.uniq), "%s", hello.serial.c_str());
        create.rd_size = static_cast<uint16_t>(kReportDescriptor.size());
        create.bus = 0x03;  // BUS_USB
        create.vendor = hello.vendorId;
        create.product = hello.productId;
        std::memcpy(create.rd_data, kReportDescriptor.data(), kReportDescriptor.size());
        if (write(m_fd, &event, sizeof(event)) != static_cast<ssize_t>(sizeof(event)))
            Fail("UHID_CREATE2");
    }
    ~UhidDevice() override
    {
        uhid_event event{};
        event.type = UHID_DESTROY;
        (void)!write(m_fd, &event, sizeof(event));
        close(m_fd);
    }
    int Fd() const override { return m_fd; }

    bool ReadOutput(Report& report) override
    {
        uhid_event event{};
        if (read(m_fd, &event, sizeof(event)) <= 0)
            Fail("read /dev/uhid");
        if (event.type != UHID_OUTPUT)
            return false;
        // hidraw hands uhid the report id in front; usbhid would strip an id
        // of 0 before the transfer, and so does this bridge.
        const uint8_t* data = event.u.output.data;
        size_t size = event.u.output.size;
        if (size > 0 && data[0] == 0) {
            ++data;
            --size;
        }
        report.fill(0);
        std::memcpy(report.data(), data, std::min(size, report.size()));
        return true;
    }

    void QueueInput(const Report& report) override
    {
        uhid_event event{};
        event.type = UHID_INPUT2;
        event.u.input2.size = kReportSize;
        std::memcpy(event.u.input2.data, report.data(), kReportSize);
        if (write(m_fd, &event, sizeof(event)) != static_cast<ssize_t>(sizeof(event)))
            Fail("UHID_INPUT2");
    }

private:
    int m_fd = -1;
};

void WriteText(const fs::path& file, const std::string& text)
{
    std::ofstream out(file);
    out << text;
    out.close();
    if (!out)
        Fail("cannot write " + file.string());
}

class GadgetDevice final : public Device {
public:
    GadgetDevice(const Hello& hello, const std::string& name, const std::string& udc)
        : m_root(fs::path("/sys/kernel/config/usb_gadget") / name), m_node("/tmp/tavro-hidg-" + name)
    {
        Remove(m_root, m_node);  // a leftover of a bridge that was killed
        char hex[8];
        fs::create_directory(m_root);
        std::snprintf(hex, sizeof hex, "0x%04x", hello.vendorId);
        WriteText(m_root / "idVendor", hex);
        std::snprintf(hex, sizeof hex, "0x%04x", hello.productId);
        WriteText(m_root / "idProduct", hex);
        WriteText(m_root / "bcdDevice", "0x0100");
        WriteText(m_root / "bcdUSB", "0x0200");
        fs::create_directories(m_root / "strings/0x409");
        WriteText(m_root / "strings/0x409/serialnumber", hello.serial);
        WriteText(m_root / "strings/0x409/manufacturer", "tavro");
        WriteText(m_root / "strings/0x409/product", "tavro-sim " + hello.serial);
        fs::create_directories(m_root / "configs/c.1/strings/0x409");
        WriteText(m_root / "configs/c.1/strings/0x409/configuration", "HID");
        WriteText(m_root / "configs/c.1/MaxPower", "100");
        const fs::path function = m_root / "functions/hid.usb0";
        fs::create_directories(function);
        WriteText(function / "protocol", "0");
        WriteText(function / "subclass", "0");
        WriteText(function / "report_length", std::to_string(kReportSize));
        WriteText(function / "report_desc",
                  std::string(kReportDescriptor.begin(), kReportDescriptor.end()));
        fs::create_symlink(function, m_root / "configs/c.1/hid.usb0");

        // The function's character device, reached through a node of our own
        // so it does not matter which /dev/hidgN the kernel named it.
        unsigned major = 0, minor = 0;
        std::ifstream dev(function / "dev");
        char colon = 0;
        if (!(dev >> major >> colon >> minor))
            Fail("no device number for " + function.string());
        if (mknod(m_node.c_str(), S_IFCHR | 0600, makedev(major, minor)) != 0)
            Fail("mknod " + m_node);
        WriteText(m_root / "UDC", udc);
        // The function's device opens once the gadget is bound to the UDC.
        for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
            m_fd = open(m_node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (m_fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (m_fd < 0)
            Fail("open " + m_node);
    }

    ~GadgetDevice() override
    {
        if (m_fd >= 0)
            close(m_fd);
        Remove(m_root, m_node);
    }

    // Unbinding the UDC is the unplug; the rest takes the configuration down.
    static void Remove(const fs::path& root, const std::string& node)
    {
        std::error_code ec;
        if (fs::exists(root / "UDC", ec)) {
            std::ofstream unbind(root / "UDC");
            unbind << "\n";
        }
        unlink(node.c_str());
        fs::remove(root / "configs/c.1/hid.usb0", ec);
        fs::remove(root / "configs/c.1/strings/0x409", ec);
        fs::remove(root / "configs/c.1", ec);
        fs::remove(root / "functions/hid.usb0", ec);
        fs::remove(root / "strings/0x409", ec);
        fs::remove(root, ec);
    }

    int Fd() const override { return m_fd; }

    bool ReadOutput(Report& report) override
    {
        std::array<uint8_t, kReportSize> data{};
        const ssize_t n = read(m_fd, data.data(), data.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return false;
        if (n < 0)
            Fail("read " + m_node);
        // A shorter transfer leaves zeros behind it, as on a real instrument.
        report = data;
        return true;
    }

    bool WantsToWrite() const override { return !m_pending.empty(); }
    void QueueInput(const Report& report) override { m_pending.push_back(report); }

    // The function takes one input report at a time; the rest wait until the
    // host has fetched it.
    void FlushInput() override
    {
        while (!m_pending.empty()) {
            const ssize_t n = write(m_fd, m_pending.front().data(), kReportSize);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (n != static_cast<ssize_t>(kReportSize))
                Fail("write " + m_node);
            m_pending.pop_front();
        }
    }

private:
    fs::path m_root;
    std::string m_node;
    int m_fd = -1;
    std::deque<Report> m_pending;
};

// --event-file: when the host first wrote, when the instrument went away.
std::string g_eventFile;

void NoteEvent(const char* what)
{
    if (g_eventFile.empty())
        return;
    std::ofstream events(g_eventFile, std::ios::app);
    events << what << " " << MillisecondsSinceBoot() << "\n";
}

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

void Relay(int socketFd, Device& device)
{
    std::array<uint8_t, kFrameSize> frame{};
    bool wrote = false;
    while (!g_stop) {
        pollfd fds[2] = {{socketFd, POLLIN, 0},
                         {device.Fd(), static_cast<short>(POLLIN | (device.WantsToWrite() ? POLLOUT : 0)), 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Fail("poll");
        }
        if (fds[1].revents & (POLLIN | POLLOUT | POLLERR | POLLHUP)) {
            Report report{};
            if ((fds[1].revents & POLLIN) && device.ReadOutput(report)) {
                if (!wrote) {
                    NoteEvent("first-output");
                    wrote = true;
                }
                frame[0] = 'R';
                std::memcpy(&frame[1], report.data(), kReportSize);
                if (!WriteAll(socketFd, frame.data(), frame.size()))
                    return;
            }
            device.FlushInput();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!ReadAll(socketFd, frame.data(), frame.size()))
                return;  // the instrument is gone
            if (frame[0] == 'R') {
                Report report{};
                std::memcpy(report.data(), &frame[1], kReportSize);
                device.QueueInput(report);
                device.FlushInput();
            }
        }
    }
}

void Usage()
{
    std::cerr << "usage: tavro-hid-bridge --socket PATH (--gadget NAME --udc UDC | --uhid [--realtime])"
                 " [--event-file FILE]\n";
    std::exit(2);
}

} // namespace

static int Bridge(const std::string& socketPath, const std::string& gadget, const std::string& udc, bool uhid,
           const std::string& eventFile);

int main(int argc, char** argv)
{
    std::string socketPath, gadget, udc, eventFile;
    bool uhid = false, realtime = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                Usage();
            return argv[++i];
        };
        if (arg == "--socket")
            socketPath = value();
        else if (arg == "--gadget")
            gadget = value();
        else if (arg == "--udc")
            udc = value();
        else if (arg == "--uhid")
            uhid = true;
        else if (arg == "--realtime")
            realtime = true;
        else if (arg == "--event-file")
            eventFile = value();
        else
            Usage();
    }
    if (socketPath.empty() || uhid == !gadget.empty() || (!uhid && udc.empty()))
        Usage();

    if (realtime) {
        // uhid drops output events once 32 wait: run before the writer, on its CPU.
        sched_param param{};
        param.sched_priority = 10;
        if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
            Fail("SCHED_FIFO");
    }
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        return Bridge(socketPath, gadget, udc, uhid, eventFile);
    } catch (const std::exception& e) {
        std::cerr << "tavro-hid-bridge: " << e.what() << "\n";
        return 1;
    }
}

int Bridge(const std::string& socketPath, const std::string& gadget, const std::string& udc, bool uhid,
           const std::string& eventFile)
{
    g_eventFile = eventFile;
    Hello hello;
    const int socketFd = ConnectAndClaim(socketPath, hello);
    {
        std::unique_ptr<Device> device;
        if (uhid)
            device = std::make_unique<UhidDevice>(hello);
        else
            device = std::make_unique<GadgetDevice>(hello, gadget, udc);
        std::cout << "bridge: " << hello.serial << " attached" << std::endl;
        Relay(socketFd, *device);
        NoteEvent("unplugged");
    }
    close(socketFd);
    std::cout << "bridge: " << hello.serial << " removed" << std::endl;
    return 0;
}
