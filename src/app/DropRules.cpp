/*
 * Chooses the package from a drop by splitting off the extension of one candidate, the first item
 * that is not a directory. Later items are not tried when that one fails: a folder, a.txt and
 * b.dat dropped in this order give nothing.
 */
#include "app/DropRules.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavro {

SplitName SplitFileName(const std::string& path)
{
    // In UTF-8 neither '/', '\' nor '.' can be part of a multi-byte character,
    // so a plain search never splits one.
    size_t separator = path.rfind('/');
    if (separator == std::string::npos)
        separator = path.rfind('\\');
    const std::string file = separator == std::string::npos ? path : path.substr(separator + 1);

    const size_t dot = file.rfind('.');
    // A name without a dot is returned as both parts, so a file called just DAT passes the
    // extension test below.
    if (dot == std::string::npos)
        return {file, file};
    return {file.substr(0, dot), file.substr(dot + 1)};
}

std::optional<std::string> PackageFromDrop(const std::vector<std::string>& paths)
{
    const auto taken = std::find_if(paths.begin(), paths.end(), [](const std::string& p) {
        std::error_code error;
        // With an error_code the call returns false instead of throwing, so a path that cannot be
        // examined counts as a file.
        return !std::filesystem::is_directory(p, error);
    });
    if (taken == paths.end())
        return std::nullopt;

    const std::string extension = SplitFileName(*taken).extension;
    // The length is checked first because std::equal reads as many characters from the literal as
    // the extension has.
    const bool isDat = extension.size() == 3 && std::equal(extension.begin(), extension.end(), "DAT",
                                                           [](char a, char b) {
                                                               return std::toupper(static_cast<unsigned char>(a)) == b;
                                                           });
    if (!isDat)
        return std::nullopt;
    return *taken;
}

} // namespace tavro
