// The socket backend and tavro-sim's server around what can go wrong on the
// link: leftovers of a killed server, strangers in the folder, a second
// client, a second server, frames in pieces, a server that goes away. The
// same cases run over this system's transport: Unix-domain sockets, or named
// pipes with their marker files on Windows.

#include "common/NativeFile.h"
#include "protocol/BootFirmware.h"
#include "protocol/ReportFrame.h"
#include "sim/LocalServer.h"
#include "support/ScratchDir.h"
#include "usb/SocketBackend.h"
#include "usb/VirtualLink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#ifdef _WIN32
#include "usb/NamedPipe.h"
#else
#include "usb/UnixSocket.h"

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavro {
namespace {

namespace fs = std::filesystem;

// Runs a real LocalServer on its own thread in a scratch directory and meets it as a client,
// through SocketBackend or through RawLink, which sends and receives single frames by hand. The
// fixture starts the server with Serve and ends it with Stop, and tests look into a served
// instrument through the server's With. LeaveStale and RawLink are defined once per platform with
// the same interface, so the shared tests need no platform branches for them. The hello encoding
// and the frame inbox are tested without a server.
const char* const kSuffix = sim::kInstrumentFileSuffix;

// Gives up on a link that should have answered long before: a hang, not slowness.
constexpr uint64_t kHangMs = 10000;

#ifdef _WIN32
// What a killed tavro-sim leaves: a marker naming a pipe that nobody serves.
void LeaveStale(const fs::path& directory, const std::string& serial)
{
    // Only the marker is written and no pipe is created under that name. A failed ASSERT returns
    // from this helper alone, not from the test that called it.
    ASSERT_TRUE(WritePipeMarker(directory / (serial + kSuffix), PipeNameFor(directory, serial)));
}

// A client's link without the backend, to speak the frames by hand.
class RawLink final : public vdp::ClientLink {
public:
    explicit RawLink(const fs::path& file)
    {
        DWORD error = 0;
        // The error code is dropped; a test learns of a failed connection through operator bool
        // and has to check it before using the link.
        m_pipe = ConnectPipe(ReadPipeMarker(file), &error);
    }
    explicit operator bool() const { return static_cast<bool>(m_pipe); }
    IoWait ReadExact(void* data, size_t size, uint64_t deadlineMs) override
    {
        return PipeReadExact(m_pipe.Get(), data, size, deadlineMs);
    }
    // The deadline parameter is unnamed because the pipe write takes none.
    IoWait WriteAll(const void* data, size_t size, uint64_t) override
    {
        return PipeWriteAll(m_pipe.Get(), data, size);
    }

private:
    UniqueHandle m_pipe;
};
#else
// What a killed tavro-sim leaves: a socket that refuses connections.
void LeaveStale(const fs::path& directory, const std::string& serial)
{
    // The listener closes when this handle goes out of scope, but closing a Unix-domain socket
    // does not remove its file. The file stays behind with nobody listening.
    UniqueFd stale = ListenUnix(directory / (serial + kSuffix), nullptr);
    ASSERT_TRUE(stale);
}

class RawLink final : public vdp::ClientLink {
public:
    explicit RawLink(const fs::path& file) : m_fd(ConnectUnix(file)) {}
    explicit operator bool() const { return static_cast<bool>(m_fd); }
    IoWait ReadExact(void* data, size_t size, uint64_t deadlineMs) override
    {
        // The qualification is needed: inside the class the member of the same name hides the free
        // function.
        return tavro::ReadExact(m_fd.Get(), data, size, deadlineMs);
    }
    IoWait WriteAll(const void* data, size_t size, uint64_t deadlineMs) override
    {
        return tavro::WriteAll(m_fd.Get(), data, size, deadlineMs);
    }

private:
    UniqueFd m_fd;
};
#endif

// The one report of a status message, which every instrument answers.
Report StatusReport(uint8_t status)
{
    const uint8_t message[boot::kStatusLength] = {boot::kStatus, status, 0, 0};
    Report report{};
    boot::EncodeHostReport(report, sizeof message, 0, message);
    return report;
}

// The instrument's answer to a status message, in one report.
void ExpectStatusReply(const Report& report)
{
    const boot::DeviceReportFields fields = boot::DecodeDeviceReport(report);
    // Offset 0 and the full total show that this report begins the reply; the first payload byte
    // must then repeat the type of the message sent.
    EXPECT_EQ(fields.offset, 0);
    EXPECT_EQ(fields.total, static_cast<int32_t>(boot::kStatusReplyLength));
    EXPECT_EQ(report[boot::DeviceReportLayout::kPayload], boot::kStatus);
}

class SocketBackendTest : public ::testing::Test {
protected:
    // Stops the server even when an ASSERT left the test early; destroying a thread that is still
    // joinable would end the process.
    ~SocketBackendTest() override { Stop(); }
    // An earlier server must have been stopped first, since assigning to a joinable thread ends
    // the process. The default ids are the ones OpenOnly looks for.
    void Serve(std::vector<std::string> serials, uint16_t vid = 0x1209, uint16_t pid = 0x7A70, uint64_t latencyMs = 0)
    {
        std::vector<std::unique_ptr<sim::Instrument>> instruments;
        for (const auto& serial : serials)
            instruments.push_back(
                std::make_unique<sim::Instrument>(sim::InstrumentOptions{vid, pid, serial, latencyMs}));
        // Constructed on the test's thread, so an exception from the constructor fails the test;
        // one that escaped the server thread would end the process. The thread starts afterwards
        // because its lambda uses the server pointer.
        server = std::make_unique<sim::LocalServer>(directory, std::move(instruments), clock);
        thread = std::thread([this] { server->Run(); });
    }
    void Stop()
    {
        // Makes a second call harmless: tests may stop the server themselves, and the destructor
        // calls this again.
        if (!server)
            return;
        // The order matters: without the request the join would keep waiting for Run, and the
        // server may be destroyed only after Run has returned.
        server->RequestStop();
        thread.join();
        server.reset();
    }
    // The only instrument served, opened through the backend.
    std::unique_ptr<HidDevice> OpenOnly()
    {
        const auto found = SocketBackend(directory).Enumerate(0x1209, 0x7A70);
        if (found.size() != 1) {
            // ASSERT macros need a function that returns void, so the failure is recorded by hand
            // and the caller checks for null.
            ADD_FAILURE() << found.size() << " instruments found";
            return nullptr;
        }
        OpenFailure failure;
        // The backend here is a temporary, so the device has to keep working after the backend
        // that opened it is gone.
        auto device = SocketBackend(directory).Open(found[0], &failure);
        EXPECT_TRUE(device) << failure.text;
        return device;
    }
    // Needs a running server, as Stop resets the pointer. The list is fetched through With because
    // the server thread is working with the instruments at the same time.
    std::vector<uint8_t> Statuses(size_t index = 0)
    {
        return server->With(index, [](sim::Instrument& instrument) { return instrument.StatusesReceived(); });
    }

    test::ScratchDir scratch{"tavro-sock"};
    // Initialized from scratch, so it must be declared after it.
    fs::path directory = scratch.Path();
    SystemClock clock;
    std::unique_ptr<sim::LocalServer> server;
    std::thread thread;
};


TEST(Hello, CarriesThePortBesideTheSerialNumberWhereOlderClientsDoNotLook)
{
    struct Case {
        const char* name;
        vdp::Announcement sent;
        std::string port;  // as decoded
    };
    const std::string longest(vdp::kMaxSerialLength, 'S');
    // A NUL parts the serial number from the port, so the third row takes 40 + 1 + 22 = 63 bytes.
    // In the last row the serial number has the greatest length by itself, and the port is dropped
    // rather than the serial number cut.
    const Case cases[] = {
        {"with a port", {0x1209, 0x7A70, vdp::kFlagInUse, "SIM0001", "1-2.3"}, "1-2.3"},
        {"without one", {0x1209, 0x7A70, 0, "SIM0001", ""}, ""},
        {"filling the field together", {0x1209, 0x7A70, 0, std::string(40, 'S'), std::string(22, 'P')},
         std::string(22, 'P')},
        {"too long together: the serial number goes alone", {0x1209, 0x7A70, 0, longest, "1-2"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vdp::Hello hello = vdp::EncodeHello(c.sent);
        const auto got = vdp::DecodeHello(hello);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->serialNumber, c.sent.serialNumber);
        EXPECT_EQ(got->port, c.port);
        // Masked so that other bits in the flags do not affect the comparison.
        EXPECT_EQ(got->flags & vdp::kFlagInUse, c.sent.flags & vdp::kFlagInUse);
        // A client of the first release reads the field up to its first NUL.
        const char* field = reinterpret_cast<const char*>(&hello[vdp::HelloLayout::kSerialNumber]);
        // strnlen keeps the read inside the field for the longest serial number, which has no NUL
        // within that length.
        EXPECT_EQ(std::string(field, strnlen(field, vdp::kMaxSerialLength)), c.sent.serialNumber);
        EXPECT_EQ(hello.back(), 0);
    }
}
TEST_F(SocketBackendTest, ListsLiveInstrumentsOnlyWithTheirAnnouncedIds)
{
    // Served out of name order, so the listing below shows that the result is sorted.
    Serve({"B2", "A1"});
    // Three kinds of stranger: one with the right suffix but nobody serving it, one with the
    // suffix that is no link at all, and one without the suffix. The temporary streams close at
    // the end of their statements, so both files are written before the listing.
    LeaveStale(directory, "dead");
    std::ofstream(directory / (std::string("notes") + kSuffix)) << "not a socket";
    std::ofstream(directory / "readme.txt") << "ignored";

    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, native::Utf8FromPath(directory / (std::string("A1") + kSuffix)));  // in name order
    EXPECT_EQ(found[0].serialNumber, "A1");
    EXPECT_EQ(found[1].serialNumber, "B2");
    EXPECT_EQ(found[1].vendorId, 0x1209);
    EXPECT_EQ(found[1].productId, 0x7A70);
    // A product id one higher matches nothing, and a directory that does not exist gives an empty
    // list instead of an exception.
    EXPECT_TRUE(sockets.Enumerate(0x1209, 0x7A71).empty());
    EXPECT_TRUE(SocketBackend(directory / "missing").Enumerate(0x1209, 0x7A70).empty());
}

TEST_F(SocketBackendTest, SecondClientIsToldTheInstrumentIsInUse)
{
    Serve({"S1"});
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    OpenFailure failure;
    auto first = sockets.Open(found[0], &failure);
    ASSERT_TRUE(first) << failure.text;
    // The first device is still alive here, so this attempt has to fail without disturbing it.
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    EXPECT_TRUE(failure.busy);
    EXPECT_NE(failure.text.find("in use"), std::string::npos);
    // The holder's link still works.
    ASSERT_EQ(first->Write(StatusReport(boot::kRunSucceeded), 1000), HidIo::Ok);
    Report reply{};
    ASSERT_EQ(first->Read(reply, kHangMs), HidIo::Ok);
    ExpectStatusReply(reply);
    first.reset();
    // Released with the connection; the server notices on its next turn.
    std::unique_ptr<HidDevice> second;
    // Up to 200 tries with 5 ms between them give the server about a second to notice the closed
    // connection.
    for (int i = 0; i < 200 && !second; ++i) {
        second = sockets.Open(found[0], &failure);
        if (!second)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(second) << failure.text;
}

TEST_F(SocketBackendTest, HelloAndClaimTellEveryOtherClientTheSame)
{
    Serve({"S1"});
    const fs::path file = server->SocketPath(0);
    RawLink holder(file);
    ASSERT_TRUE(holder);
    // The server speaks first. The hello has to be read before the claim's answer, or its bytes
    // would be taken for that answer.
    const auto free = vdp::ReadHello(holder);
    ASSERT_TRUE(free);
    EXPECT_EQ(free->serialNumber, "S1");
    EXPECT_EQ(free->flags & vdp::kFlagInUse, 0);
    const vdp::Frame claim = vdp::MakeFrame(vdp::kClaim);
    ASSERT_EQ(holder.WriteAll(claim.data(), claim.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    vdp::Frame answer{};
    ASSERT_EQ(holder.ReadExact(answer.data(), answer.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    EXPECT_EQ(vdp::TypeOf(answer), vdp::kClaimed);

    // Two clients in turn, so that being refused and disconnecting is shown not to free the
    // instrument for the next one. Each link closes at the end of its round while the holder stays
    // connected.
    for (const char* who : {"second", "third"}) {
        SCOPED_TRACE(who);
        RawLink other(file);
        ASSERT_TRUE(other);
        const auto hello = vdp::ReadHello(other);
        ASSERT_TRUE(hello);
        EXPECT_EQ(hello->flags & vdp::kFlagInUse, vdp::kFlagInUse);
        ASSERT_EQ(other.WriteAll(claim.data(), claim.size(), MonotonicMs() + kHangMs), IoWait::Ok);
        ASSERT_EQ(other.ReadExact(answer.data(), answer.size(), MonotonicMs() + kHangMs), IoWait::Ok);
        EXPECT_EQ(vdp::TypeOf(answer), vdp::kBusy);
        // A report from a client that holds nothing reaches no instrument.
        const Report report = StatusReport(0x77);
        const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
        ASSERT_EQ(other.WriteAll(frame.data(), frame.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    }
    // Claiming again is harmless for the holder, and its reports still count.
    ASSERT_EQ(holder.WriteAll(claim.data(), claim.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    ASSERT_EQ(holder.ReadExact(answer.data(), answer.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    EXPECT_EQ(vdp::TypeOf(answer), vdp::kClaimed);
    const Report report = StatusReport(boot::kRunSucceeded);
    const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
    ASSERT_EQ(holder.WriteAll(frame.data(), frame.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    ASSERT_EQ(holder.ReadExact(answer.data(), answer.size(), MonotonicMs() + kHangMs), IoWait::Ok);
    EXPECT_EQ(vdp::TypeOf(answer), vdp::kReport);
    // Only the holder's report is there; neither 0x77 from the refused clients was recorded.
    EXPECT_EQ(Statuses(), std::vector<uint8_t>{boot::kRunSucceeded});
}

TEST_F(SocketBackendTest, ServerJoinsAFrameThatArrivesInPieces)
{
    Serve({"S1"});
    RawLink link(server->SocketPath(0));
    ASSERT_TRUE(link);
    OpenFailure failure;
    // Takes the link through the hello and the claim, so that the frames below come from the
    // holder.
    ASSERT_TRUE(vdp::Claim(link, "S1", &failure)) << failure.text;
    // Where the report frame is cut; the server reads the pieces apart.
    const std::vector<std::vector<size_t>> cuts = {{}, {1}, {vdp::kFrameSize - 1}, {32}, {1, 2, 40}};
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(i);
        // Each round sends its own status, 0x10 to 0x14, so a lost, repeated or reordered frame
        // shows in the final comparison.
        const uint8_t status = static_cast<uint8_t>(0x10 + i);
        const Report report = StatusReport(status);
        const vdp::Frame frame = vdp::MakeFrame(vdp::kReport, &report);
        size_t from = 0;
        // Cuts are offsets into the frame and must ascend. With {1, 2, 40} the loop writes 1, 1
        // and 38 bytes, and the write after it sends what remains from offset 40.
        for (size_t cut : cuts[i]) {
            ASSERT_EQ(link.WriteAll(frame.data() + from, cut - from, MonotonicMs() + kHangMs), IoWait::Ok);
            from = cut;
            // Without the pause the pieces could pile up and be read by the server as one.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // With no cuts this sends the whole frame at once.
        ASSERT_EQ(link.WriteAll(frame.data() + from, frame.size() - from, MonotonicMs() + kHangMs), IoWait::Ok);
        vdp::Frame answer{};
        ASSERT_EQ(link.ReadExact(answer.data(), answer.size(), MonotonicMs() + kHangMs), IoWait::Ok);
        ASSERT_EQ(vdp::TypeOf(answer), vdp::kReport);
        ExpectStatusReply(vdp::ReportOf(answer));
        expected.push_back(status);
    }
    EXPECT_EQ(Statuses(), expected);
}

TEST_F(SocketBackendTest, ReadTimeOutsLoseNoByte)
{
    // Each reply comes late, so short reads run out of time while it is on its way.
    Serve({"S1"}, 0x1209, 0x7A70, 300);
    auto device = OpenOnly();
    ASSERT_TRUE(device);
    for (uint8_t status : {boot::kRunSucceeded, boot::kRunFailed}) {
        SCOPED_TRACE(static_cast<int>(status));
        ASSERT_EQ(device->Write(StatusReport(status), 1000), HidIo::Ok);
        Report reply{};
        HidIo io = HidIo::Timeout;
        int timeOuts = 0;
        // Ends on a reply, on an error or after kHangMs, whichever comes first. Each turn waits
        // just 1 ms against a latency of 300, so many reads should expire before the reply is
        // complete.
        for (const uint64_t giveUp = MonotonicMs() + kHangMs; io == HidIo::Timeout && MonotonicMs() < giveUp;) {
            io = device->Read(reply, 1);
            timeOuts += io == HidIo::Timeout;
        }
        ASSERT_EQ(io, HidIo::Ok);
        // Without at least one time-out the round would have proved nothing about bytes surviving
        // it.
        EXPECT_GT(timeOuts, 0);
        ExpectStatusReply(reply);
    }
    // Each status arrived once and in order.
    EXPECT_EQ(Statuses(), (std::vector<uint8_t>{boot::kRunSucceeded, boot::kRunFailed}));
}

// Host reports take the link's latency too, one per period as on a USB
// interrupt endpoint: reports written back to back reach the instrument a
// period apart, and a request answered and the next one are two apart.
TEST_F(SocketBackendTest, HostReportsCrossTheLinkOnePerLatencyPeriod)
{
    constexpr uint64_t kLatencyMs = 40;
    Serve({"S1"}, 0x1209, 0x7A70, kLatencyMs);
    auto device = OpenOnly();
    ASSERT_TRUE(device);
    Report reply{};
    // This exchange is finished before the burst starts. The answer needs one period to come back
    // and the next request one to go out, hence 2 * 40 = 80 ms between the first two log entries.
    ASSERT_EQ(device->Write(StatusReport(boot::kRunSucceeded), 1000), HidIo::Ok);
    ASSERT_EQ(device->Read(reply, kHangMs), HidIo::Ok);
    // All three are written before any answer is read, so the gaps between them come from the link
    // and not from waiting for replies.
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(device->Write(StatusReport(boot::kRunFailed), 1000), HidIo::Ok);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(device->Read(reply, kHangMs), HidIo::Ok);
    const auto log = server->With(0, [](sim::Instrument& instrument) { return instrument.LogOf("status"); });
    // One status from the exchange and three from the burst. The checks below index up to 3, so a
    // shorter log has to stop the test here.
    ASSERT_EQ(log.size(), 4u);
    // Only lower limits are checked, since a busy machine can stretch the gaps at will.
    EXPECT_GE(log[1].timeMs - log[0].timeMs, 2 * kLatencyMs);
    EXPECT_GE(log[2].timeMs - log[1].timeMs, kLatencyMs);
    EXPECT_GE(log[3].timeMs - log[2].timeMs, kLatencyMs);
}

TEST_F(SocketBackendTest, ClientSeesTheServerGoWhileItWaits)
{
    // Both ways of leaving call into the server from the helper thread below, while the test's own
    // thread is blocked in Read.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"unplugged", [this] { server->Unplug(0); }},
        {"stopped", [this] { Stop(); }},
    };
    for (const auto& [name, leave] : cases) {
        SCOPED_TRACE(name);
        Serve({"S1"});
        auto device = OpenOnly();
        ASSERT_TRUE(device);
        // The init-capture copies the function into the thread; before C++20 a structured binding
        // cannot be captured directly. Between here and the join only EXPECT is used, because an
        // early return would destroy a joinable thread.
        std::thread leaving([leave = leave] {
            // Gives the main thread time to be waiting in Read before the server goes.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            leave();
        });
        Report report{};
        // An error, long before the wait is over.
        EXPECT_EQ(device->Read(report, kHangMs), HidIo::Error);
        // Must come before the Stop below: in the \"stopped\" case the helper thread runs Stop
        // itself, and the two calls would otherwise work on the same server and thread members at
        // once.
        leaving.join();
        EXPECT_EQ(device->Write(StatusReport(boot::kRunSucceeded), 1000), HidIo::Error);
        device.reset();
        // Ends the server that is still running after an unplug, so the next round can call Serve;
        // after \"stopped\" it does nothing.
        Stop();
    }
}

TEST_F(SocketBackendTest, OpeningAGoneInstrumentSaysSo)
{
    Serve({"S1"});
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    ASSERT_EQ(found.size(), 1u);
    // The entry in found outlives the server on purpose, as a client's list can be older than the
    // instrument's departure.
    Stop();  // the sockets go with the server
    EXPECT_FALSE(fs::exists(native::PathFromUtf8(found[0].path)));
    OpenFailure failure;
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    // Neither flag may be set, so a caller can tell a missing instrument from one it may not open
    // or one that is taken.
    EXPECT_FALSE(failure.permissionDenied);
    EXPECT_FALSE(failure.busy);
    EXPECT_NE(failure.text.find("gone"), std::string::npos);
}

#ifndef _WIN32
TEST_F(SocketBackendTest, PermissionDeniedIsToldApart)
{
    // File modes do not hold root back, so the denial cannot be provoked there.
    if (geteuid() == 0)
        GTEST_SKIP() << "root opens every socket";
    Serve({"S1"});
    const fs::path path = server->SocketPath(0);
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    SocketBackend sockets(directory);
    const auto found = sockets.Enumerate(0x1209, 0x7A70);
    // The instrument must still be listed although its socket cannot be opened; otherwise Open
    // would never get to report the denied permission.
    ASSERT_EQ(found.size(), 1u);
    OpenFailure failure;
    EXPECT_FALSE(sockets.Open(found[0], &failure));
    EXPECT_TRUE(failure.permissionDenied);
}
#endif

TEST_F(SocketBackendTest, ServerReplacesLeftoversButNotALiveServer)
{
    LeaveStale(directory, "S1");
    Serve({"S1"});  // takes over the leftover
    std::vector<std::unique_ptr<sim::Instrument>> again;
    // Different ids but the same serial number, and it is the serial number that names the file,
    // so the two servers collide.
    again.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{1, 2, "S1", 0}));
    // Written out instead of EXPECT_THROW because the message is checked too.
    try {
        sim::LocalServer second(directory, std::move(again), clock);
        FAIL() << "a second server took over a live socket";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("already served"), std::string::npos) << e.what();
    }
    // The failed attempt must leave the first server's file in place, and the ids found are still
    // the first server's.
    EXPECT_EQ(SocketBackend(directory).Enumerate(0x1209, 0x7A70).size(), 1u);
}

TEST_F(SocketBackendTest, ServerRefusesSerialsThatAreNoFileNames)
{
    std::vector<std::string> serials = {"", "..", "a/b", std::string(64, 'x')};
#ifdef _WIN32
    // These characters are reserved in Windows file names but are ordinary ones elsewhere, so they
    // are refused only in this build's list.
    for (const char* more : {"a\\b", "a:b", "a*b", "a?b", "a|b"})
        serials.push_back(more);
#endif
    for (const std::string& serial : serials) {
        SCOPED_TRACE(serial);
        std::vector<std::unique_ptr<sim::Instrument>> instruments;
        instruments.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{1, 2, serial, 0}));
        // The constructor itself has to throw; Run is never called. The instruments were moved in,
        // so each round builds new ones.
        EXPECT_THROW(sim::LocalServer(directory, std::move(instruments), clock), std::runtime_error);
    }
    // A refusal must come before any file is created in the directory.
    EXPECT_TRUE(fs::is_empty(directory));
}

// The client's inbox gets the bytes however the transport cut them.
TEST(FrameInbox, HandsOutWholeReportsHoweverTheBytesCame)
{
    Report first{}, second{};
    first.fill(0xA1);
    second.fill(0xB2);
    std::vector<uint8_t> stream;
    // The reports are mixed with a claim answer and a frame of type 0x7F, and the inbox must pass
    // over both without losing its place in the stream.
    for (const vdp::Frame& frame : {vdp::MakeFrame(vdp::kClaimed), vdp::MakeFrame(vdp::kReport, &first),
                                    vdp::MakeFrame(static_cast<vdp::FrameType>(0x7F)),
                                    vdp::MakeFrame(vdp::kReport, &second)})
        stream.insert(stream.end(), frame.begin(), frame.end());
    // The sizes cover single bytes, pieces that end just short of, on and just past a frame
    // boundary, and all four frames in one go.
    for (size_t piece : {size_t{1}, size_t{7}, vdp::kFrameSize - 1, vdp::kFrameSize, vdp::kFrameSize + 1, stream.size()}) {
        SCOPED_TRACE(piece);
        vdp::FrameInbox inbox;
        std::vector<Report> got;
        for (size_t from = 0; from < stream.size(); from += piece) {
            // The last piece may be shorter than the rest, and min keeps it inside the stream.
            inbox.Add(stream.data() + from, std::min(piece, stream.size() - from));
            Report report;
            // Drained in a loop because one Add can complete several reports: with the whole
            // stream as one piece, both come out here.
            while (inbox.NextReport(report))
                got.push_back(report);
        }
        EXPECT_EQ(got, (std::vector<Report>{first, second}));
    }
}

} // namespace
} // namespace tavro
