/*
 * Lets a stop request end a run by exception at a safe point, or the whole process at once from a
 * signal handler.
 */
#include "update/StopGate.h"

#include "common/Paths.h"

#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tavro {

void ExitInterruptedFromSignal(const char* message)
{
    // Done first and explicitly, because _exit runs no destructors or atexit handlers.
    RemoveTempDirectoryFromSignal();
    static const char line[] = "\n";
#ifdef _WIN32
    (void)!_write(2, line, 1);
    (void)!_write(2, message, static_cast<unsigned>(std::strlen(message)));
    (void)!_write(2, line, 1);
    _exit(kExitInterrupted);
#else
    (void)!::write(STDERR_FILENO, line, 1);
    (void)!::write(STDERR_FILENO, message, std::strlen(message));
    (void)!::write(STDERR_FILENO, line, 1);
    ::_exit(kExitInterrupted);
#endif
}

void StopGate::Reached()
{
    if (Stopped())
        throw RunInterrupted();
}

std::vector<HidDeviceInfo> StopGate::Enumerate(uint16_t vendorId, uint16_t productId)
{
    // Listing still works after a stop; only opening is refused.
    return m_inner.Enumerate(vendorId, productId);
}

std::unique_ptr<HidDevice> StopGate::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    // Checked before the inner backend is touched, so a refused open never reaches the device.
    if (Stopped() && !m_statusThrough.load())
        throw RunInterrupted();
    return m_inner.Open(device, failure);
}

} // namespace tavro
