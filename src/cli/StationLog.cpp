/*
 * Turns the record of a finished run into one JSON line and appends it to an optional log file.
 * The constructor opens the file and keeps its descriptor, Append formats a record and writes it
 * through that descriptor, and the destructor closes it. A negative descriptor means that no log
 * is kept, and both Append and the destructor test for it.
 */
#include "cli/StationLog.h"

#include "cli/Commands.h"
#include "cli/Output.h"
#include "common/NativeFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace tavro {

std::string IsoUtc(std::chrono::system_clock::time_point time)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Whole seconds go through the calendar conversion and the remainder is printed after them:
    // 1500 ms gives second 1 and 500 ms, so 1970-01-01T00:00:01.500Z.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
    return text;
}

std::string StationLogLine(const StationRecord& r)
{
    // The text from ResultName is put between quotes unescaped, so it must need no escaping.
    // FailureJsonFields has to bring its own leading comma or be empty.
    std::string line = "{\"started\":" + JsonString(IsoUtc(r.started)) + ",\"ended\":" + JsonString(IsoUtc(r.ended)) +
                       ",\"port\":" + JsonString(r.port) + ",\"serial\":" + JsonString(r.serial) +
                       ",\"package\":{\"path\":" + JsonString(r.packagePath) +
                       ",\"sha256\":" + JsonString(r.packageSha256) + ",\"model\":" + JsonString(r.model) +
                       ",\"version\":" + JsonString(r.version) + "},\"result\":\"" + ResultName(r.run.result) + "\"" +
                       FailureJsonFields(r.run) + ",\"program\":" +
                       JsonString(std::string("tavro-update-cli ") + TAVRO_VERSION) + "}\n";
    return line;
}

StationLog::StationLog(const std::string& path) : m_path(path)
{
    if (path.empty())
        return;
    m_fd = native::OpenForAppending(native::PathFromUtf8(path));
    if (m_fd < 0)
        throw CommandFailure(kExitUsage, "Cannot open the log " + PrintableText(path) + ": " + std::strerror(errno));
}

StationLog::~StationLog()
{
    if (m_fd >= 0)
        native::CloseDescriptor(m_fd);
}

bool StationLog::Append(const StationRecord& record, std::string* problem)
{
    // Without a log there is nothing that can fail, so callers need not ask whether one was
    // configured.
    if (m_fd < 0)
        return true;
    const std::string line = StationLogLine(record);
    if (native::AppendRecord(m_fd, line.data(), line.size()))
        return true;
    if (problem)
        *problem = "Cannot write to the log " + PrintableText(m_path) + ": " + std::strerror(errno);
    return false;
}

} // namespace tavro
