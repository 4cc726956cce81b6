#pragma once
// The guidance text of the instruction control: what the user does next, from
// whether the instrument is present and a package is open, with the key
// sentence that names the package's keys. The window and the command line
// show the same texts.

#include "package/Package.h"

#include <array>
#include <string>
#include <vector>

namespace tavro {

class CIni;

// The keys held down while the instrument is switched on to start it in
// update mode, in order: the key names the package carries (empty ones left
// out), and for one instrument model a fourth key its packages do not name.
std::vector<std::string> KeysToHold(const std::array<std::string, kMaxParts>& keyNames);
// The guidance text for the instruction control, and the key sentence in it.
std::string BuildKeySentence(const std::array<std::string, kMaxParts>& keyNames, const CIni& language);
std::string ComposeGuidance(bool present, bool packageOpen,
                            const std::array<std::string, kMaxParts>& keyNames, const CIni& language);
// What the window and the command line call a programmer family: the language
// file's key and its English text ("IDS_CHIP_A1", "A1 block writer"); null
// for a family that is none of the three.
struct FamilyText {
    const char* key;
    const char* english;
};
const FamilyText* FamilyTextOf(const std::string& family);
// The family's name in the language file's words, in English where it has
// none; the family as given when it is none of the three.
std::string FamilyDisplayName(const CIni& language, const std::string& family);

// A package is open when its path is set and a file still exists there.
bool IsPackageOpen(const std::string& packagePath);

} // namespace tavro
