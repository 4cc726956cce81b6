/*
 * Composes the user's next instruction from two facts, instrument present and package open, and
 * looks up the words in the language file. ComposeGuidance picks the text and adds the key
 * sentence only when a package is open but no instrument is present. A fixed table supplies the
 * programmer families' text keys and English fallbacks.
 */
#include "update/Guidance.h"

#include "lang/Ini.h"

#include <filesystem>
#include <utility>
#include <system_error>

namespace tavro {

// The special model is recognised by its first three names, exactly and in order; B0 then goes in
// before C1. Otherwise the given order is kept.
std::vector<std::string> KeysToHold(const std::array<std::string, kMaxParts>& keyNames)
{
    // One instrument model needs a fourth key that its packages do not name.
    if (keyNames[0] == "A0" && keyNames[1] == "bB0" && keyNames[2] == "C1")
        return {"A0", "bB0", "B0", "C1"};
    std::vector<std::string> keys;
    for (const std::string& name : keyNames)
        if (!name.empty())
            keys.push_back(name);
    return keys;
}

std::string BuildKeySentence(const std::array<std::string, kMaxParts>& keyNames, const CIni& language)
{
    // "K1, K2 and K3": the second text between keys, the third before the last.
    const std::vector<std::string> keys = KeysToHold(keyNames);
    // Keys A, B, C give text 1, A, text 2, B, text 3, C, text 4. No spaces are added here, so they
    // must come from the language texts.
    std::string sentence = GetLangText(language, "IDS_COMMENT_1");
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i > 0)
            sentence += GetLangText(language, i + 1 == keys.size() ? "IDS_COMMENT_3" : "IDS_COMMENT_2");
        sentence += keys[i];
    }
    return sentence + GetLangText(language, "IDS_COMMENT_4");
}

std::string ComposeGuidance(bool present, bool packageOpen,
                            const std::array<std::string, kMaxParts>& keyNames, const CIni& language)
{
    if (!present && packageOpen)
        return GetLangText(language, "IDS_ERR_DEV_NOT_CONNECT") + BuildKeySentence(keyNames, language);
    if (!present)
        return GetLangText(language, "IDS_ERR_DEV_NOT_CONNECT") + GetLangText(language, "IDS_ERR_DEV_NOT_CONNECT2");
    if (packageOpen)
        return GetLangText(language, "IDS_COMMENT_5");
    return GetLangText(language, "IDS_ERR_NOT_OPEN_FILE");
}

bool IsPackageOpen(const std::string& packagePath)
{
    // The error_code overload keeps a failing lookup from throwing; it counts as not open.
    std::error_code ec;
    return !packagePath.empty() && std::filesystem::exists(packagePath, ec);
}

namespace {

constexpr std::pair<const char*, FamilyText> kFamilyTexts[] = {
    {"A1", {"IDS_CHIP_A1", "A1 block writer"}},
    {"A2", {"IDS_CHIP_A2", "A2 parallel flash"}},
    {"C1", {"IDS_CHIP_C1", "C1 serial flash"}},
};

} // namespace

const FamilyText* FamilyTextOf(const std::string& family)
{
    // Bound by reference, so the returned pointer refers to the static table and stays valid.
    for (const auto& [name, text] : kFamilyTexts)
        if (family == name)
            return &text;
    return nullptr;
}

std::string FamilyDisplayName(const CIni& language, const std::string& family)
{
    const FamilyText* text = FamilyTextOf(family);
    if (!text)
        return family;
    const std::string shown = GetLangText(language, text->key);
    return shown.empty() ? text->english : shown;
}

} // namespace tavro
