#pragma once
// Texts the command line writes for a terminal where the window has texts of
// its own: how to start the instrument in update mode (the window's sentence
// ends with its Update button), and how a rehearsal ends.

#include "package/Package.h"

#include <array>
#include <cstdint>
#include <string>

namespace tavro {

// How to start the instrument in update mode, naming the keys to hold; a
// package that names no keys gets a sentence of its own.
std::string UpdateModeHint(const std::array<std::string, kMaxParts>& keyNames);

// The rehearsal's last line: its outcome, that no instrument was written, and
// for a successful one how long the protocol takes.
std::string RehearsalEnding(bool succeeded, uint64_t protocolMs);

} // namespace tavro
