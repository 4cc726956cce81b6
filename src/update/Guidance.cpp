#include "update/Guidance.h"

#include "lang/Ini.h"

#include <filesystem>
#include <system_error>

namespace tavro {

namespace {
bool Present(const std::string& name) { return !name.empty(); }
} // namespace

std::string BuildKeySentence(const std::array<std::string, kMaxParts>& keyNames, const CIni& language)
{
    const std::string c1 = GetLangText(language, "IDS_COMMENT_1");
    const std::string c2 = GetLangText(language, "IDS_COMMENT_2");
    const std::string c3 = GetLangText(language, "IDS_COMMENT_3");
    const std::string c4 = GetLangText(language, "IDS_COMMENT_4");
    const std::string& k1 = keyNames[0];
    const std::string& k2 = keyNames[1];
    const std::string& k3 = keyNames[2];

    // One instrument model needs a fourth key that its packages do not name.
    if (k1 == "A0" && k2 == "bB0" && k3 == "C1")
        return c1 + "A0" + c2 + "bB0" + c2 + "B0" + c3 + "C1" + c4;

    std::string sentence = c1;
    if (Present(k1))
        sentence += k1;
    if (Present(k2)) {
        if (Present(k1))
            sentence += Present(k3) ? c2 : c3;
        sentence += k2;
    }
    if (Present(k3)) {
        if (Present(k1) || Present(k2))
            sentence += c3;
        sentence += k3;
    }
    return sentence + c4;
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
    std::error_code ec;
    return !packagePath.empty() && std::filesystem::exists(packagePath, ec);
}

} // namespace tavro
