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

namespace {

class GatedDevice final : public HidDevice {
public:
    GatedDevice(std::unique_ptr<HidDevice> inner, const StopGate& gate) : m_inner(std::move(inner)), m_gate(gate) {}

    HidIo Write(const Report& report, uint32_t timeoutMs) override
    {
        m_gate.Pass();
        return m_inner->Write(report, timeoutMs);
    }
    HidIo Read(Report& report, uint32_t timeoutMs) override
    {
        m_gate.Pass();
        return m_inner->Read(report, timeoutMs);
    }

private:
    std::unique_ptr<HidDevice> m_inner;
    const StopGate& m_gate;
};

} // namespace

void StopGate::Pass() const
{
    if (Stopped() && !m_statusThrough.load())
        throw RunInterrupted();
}

std::vector<HidDeviceInfo> StopGate::Enumerate(uint16_t vendorId, uint16_t productId)
{
    return m_inner.Enumerate(vendorId, productId);
}

std::unique_ptr<HidDevice> StopGate::Open(const HidDeviceInfo& device, OpenFailure* failure)
{
    Pass();
    std::unique_ptr<HidDevice> opened = m_inner.Open(device, failure);
    if (!opened)
        return nullptr;
    return std::make_unique<GatedDevice>(std::move(opened), *this);
}

} // namespace tavro
