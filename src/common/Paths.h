#pragma once
// Where the program lives and where its temporary files go. Safe to call from
// several threads.

#include <filesystem>
#include <string>

namespace tavro {

// Directory of the executable, ending with a path separator.
std::string GetAppDirectory();
// A private directory for this process (mode 0700) under the system's
// temporary directory, created on first use and ending with a path separator.
// Throws std::system_error when it cannot be created: there is no fallback to
// a shared place. RemoveTempDirectory deletes it and its files; it is also
// removed when the process ends normally.
std::string GetTempDirectory();
void RemoveTempDirectory();
// The same from a signal handler, where nothing may lock or allocate: removes
// the files of the private directory and the directory itself, if it exists.
// On Windows it is meant for a console control handler, which runs on a
// thread of its own while the others go on.
void RemoveTempDirectoryFromSignal() noexcept;
// Full path of the executable.
std::string GetModuleFilePath();
// Directory part of a path, ending with a path separator.
std::string GetDirectoryOf(const std::string& path);

} // namespace tavro
