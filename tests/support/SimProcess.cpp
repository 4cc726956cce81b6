/*
 * Runs the simulator as a child process whose folder is remembered, because later dump and stop
 * requests need it. Construction returns even if the expected output never came, and m_ready keeps
 * that result.
 */
#include "support/SimProcess.h"

#include "common/NativeFile.h"

namespace tavro::test {

namespace {

std::vector<std::string> WithDir(const std::filesystem::path& dir, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--dir", native::Utf8FromPath(dir)};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

} // namespace

std::string SimProgram() { return TAVRO_SIM_PATH; }

// The base class is initialised before m_dir, so WithDir reads dir before it is moved from.
SimProcess::SimProcess(std::filesystem::path dir, const std::vector<std::string>& args, const std::string& ready)
    : ChildProcess(SimProgram(), WithDir(dir, args)), m_dir(std::move(dir))
{
    m_ready = ready.empty() || WaitUntil([&] { return Out().find(ready) != std::string::npos; });
}

bool SimProcess::Dump() { return AskSimToDump(*this, m_dir); }

std::optional<int> SimProcess::Stop()
{
    if (!AskSimToStop(*this, m_dir))
        return std::nullopt;
    return Wait(10000);
}

} // namespace tavro::test
