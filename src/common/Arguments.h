#pragma once
// The program's command-line arguments as UTF-8, as paths inside the
// program are (common/NativeFile.h).

#include <string>
#include <vector>

namespace tavro::native {

// The arguments after the program's name. On Windows they come from the wide
// command line, whatever the console's code page, so a path with any
// character in it reaches the program intact; argv is not used there.
// Elsewhere argv's bytes are taken as they are.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

#ifdef _WIN32
// The arguments of a wide command line, split as Windows splits it, without
// the first (the program's name).
std::vector<std::string> Utf8ArgumentsOf(const wchar_t* commandLine);
#endif

} // namespace tavro::native
