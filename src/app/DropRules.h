#pragma once
// Which dropped item the window opens: the first item that is not a directory,
// and only when its extension is DAT in any case. Everything else is ignored
// without a message.

#include <optional>
#include <string>
#include <vector>

namespace tavro {

struct SplitName {
    std::string name;       // file name without its extension
    std::string extension;  // the whole file name when it has no '.'
};

// Splits the file name (after the last '/', or else the last '\') at its last '.'.
SplitName SplitFileName(const std::string& path);

// The package to open for a drop of `paths`, in the order they were dropped.
std::optional<std::string> PackageFromDrop(const std::vector<std::string>& paths);

} // namespace tavro
