#pragma once
// The guidance text of the instruction control: what the user does next, from
// whether the instrument is present and a package is open, with the key
// sentence that names the package's keys. The window and the command line
// show the same texts.

#include "package/Package.h"

#include <array>
#include <string>

namespace tavro {

class CIni;

// The guidance text for the instruction control, and the key sentence in it.
std::string BuildKeySentence(const std::array<std::string, kMaxParts>& keyNames, const CIni& language);
std::string ComposeGuidance(bool present, bool packageOpen,
                            const std::array<std::string, kMaxParts>& keyNames, const CIni& language);
// A package is open when its path is set and a file still exists there.
bool IsPackageOpen(const std::string& packagePath);

} // namespace tavro
