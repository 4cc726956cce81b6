#pragma once
// A stream for one run's --verbose trace when several instruments are updated
// at once: every line is headed by the instrument's name and reaches the error
// stream whole, so the traces of the runs stay apart and say whose they are.

#include <cstdio>
#include <string>

namespace tavro {

// Close it with fclose. Null where the C library cannot make such a stream;
// the caller then writes to stderr as it is.
std::FILE* OpenLabelledStream(const std::string& label);

} // namespace tavro
