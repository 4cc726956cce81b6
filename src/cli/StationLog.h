#pragma once
// The record a station keeps of every update it finished, for a quality
// department: one JSON object a line (docs/station-log.schema.json), appended
// with one write per line and flushed, so a crash or a power cut loses at most
// the line being written, and two stations may share one file.

#include "cli/FlashOutcome.h"

#include <chrono>
#include <string>

namespace tavro {

struct StationRecord {
    std::chrono::system_clock::time_point started, ended;
    std::string port;    // the instrument's USB port path
    std::string serial;  // its serial number, empty when it has none
    std::string packagePath, packageSha256, model, version;
    RunRecord run;  // how it ended, where and why
};

// "2026-12-16T17:04:05.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point time);

// The record as one line of JSON, ending with a line feed.
std::string StationLogLine(const StationRecord& record);

class StationLog {
public:
    // No file for an empty path. Throws the usage failure when the file cannot be opened.
    explicit StationLog(const std::string& path);
    ~StationLog();
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    // False, with `problem` set, when the line could not be written whole.
    bool Append(const StationRecord& record, std::string* problem);

private:
    std::string m_path;
    int m_fd = -1;
};

} // namespace tavro
