// The cost of one request/reply round trip through the socket backend and
// tavro-sim's server, beside a plain Unix-socket ping-pong of 64-byte
// messages measured in the same run. The round trip is the 09 status
// command: one 64-byte report each way, as for most requests.

#include "common/Clock.h"
#include "sim/SocketServer.h"
#include "protocol/BootFirmware.h"
#include "usb/CommonUsb.h"
#include "usb/SocketBackend.h"
#include "usb/UnixSocket.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace tavro;
namespace fs = std::filesystem;

// Makes a new directory for one benchmark call, which removes it at its end. The short path under
// /tmp matters because a Unix socket address has room for only about a hundred bytes.
fs::path MakeDirectory()
{
    char pattern[] = "/tmp/tavro-bench-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    return pattern;
}

// A stream socket may deliver a message in pieces, so this reads until the full size is there. End
// of stream counts as failure, which is how the echo thread learns to stop.
bool ReadAll(int fd, uint8_t* data, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size)
{
    size_t sent = 0;
    while (sent < size) {
        // With MSG_NOSIGNAL a closed peer gives an error here instead of a SIGPIPE that would end
        // the process.
        const ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// The floor: a thread that echoes 64-byte messages over a Unix-domain stream
// socket, with blocking reads and writes on both sides.
void PlainSocketPingPong(benchmark::State& state)
{
    const fs::path directory = MakeDirectory();
    const fs::path path = directory / "echo.sock";
    UniqueFd listener = ListenUnix(path, nullptr);
    std::thread echo([&] {
        UniqueFd peer;
        while (!peer) {
            peer.Reset(accept(listener.Get(), nullptr, nullptr));
            if (!peer)
                std::this_thread::yield();
        }
        // ReadAll and WriteAll take EAGAIN for a failure, so both ends must be blocking.
        const int flags = fcntl(peer.Get(), F_GETFL, 0);
        fcntl(peer.Get(), F_SETFL, flags & ~O_NONBLOCK);
        Report message;
        while (ReadAll(peer.Get(), message.data(), message.size()) &&
               WriteAll(peer.Get(), message.data(), message.size())) {
        }
    });
    UniqueFd client = ConnectUnix(path);
    fcntl(client.Get(), F_SETFL, fcntl(client.Get(), F_GETFL, 0) & ~O_NONBLOCK);
    Report message{};
    message[0] = kHostReportTag;
    for (auto _ : state) {
        if (!WriteAll(client.Get(), message.data(), message.size()) ||
            !ReadAll(client.Get(), message.data(), message.size()))
            state.SkipWithError("echo failed");
    }
    // Closing the client ends the echo thread's read. Without it the join would wait forever.
    client.Reset();
    echo.join();
    fs::remove_all(directory);
}
// Real time is needed because part of each round trip runs on another thread, whose processor time
// is not counted by default.
BENCHMARK(PlainSocketPingPong)->UseRealTime();

void SocketBackendRoundTrip(benchmark::State& state)
{
    const fs::path directory = MakeDirectory();
    SystemClock clock;
    std::vector<std::unique_ptr<sim::Instrument>> instruments;
    instruments.push_back(std::make_unique<sim::Instrument>(sim::InstrumentOptions{
        static_cast<uint16_t>(g_usbVendorId), static_cast<uint16_t>(g_usbProductId), "BENCH", 0}));
    auto server = std::make_unique<sim::SocketServer>(directory, std::move(instruments), clock);
    std::thread serving([&] { server->Run(); });
    {
        // This scope ends the client side before the server is told to stop.
        SocketBackend backend(directory);
        CommonUsb usb(backend, clock);
        usb.EnsureOpen();
        // After SkipWithError the loop below runs no iteration, so control still reaches the
        // cleanup. An early return would destroy a joinable thread and terminate the program.
        if (!usb.IsOpen())
            state.SkipWithError("cannot open the virtual instrument");
        const uint8_t request[boot::kStatusLength] = {boot::kStatus, boot::kRunSucceeded, 0, 0};
        uint8_t reply[boot::kStatusReplyLength];
        for (auto _ : state) {
            if (usb.WriteData(request, sizeof request) != static_cast<int32_t>(sizeof request) ||
                usb.ReadData(reply, sizeof reply) != kReadComplete)
                state.SkipWithError("round trip failed");
        }
        usb.CloseDevice();
    }
    // Run has to return before the join can finish, and the server is destroyed only once no
    // thread is using it.
    server->RequestStop();
    serving.join();
    server.reset();
    fs::remove_all(directory);
}
BENCHMARK(SocketBackendRoundTrip)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
