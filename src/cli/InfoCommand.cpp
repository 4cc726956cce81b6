// info PACKAGE [--json]: validates the package, then shows what it carries and
// which programmer each part selects.

#include "cli/Commands.h"
#include "cli/Output.h"
#include "update/Guidance.h"
#include "update/Updater.h"

#include <CLI/CLI.hpp>
#include <iomanip>
#include <ostream>

namespace tavro {

namespace {

struct Region {
    const char* name;
    uint32_t offset, length;
};

// Feeds only the JSON output. Every family other than A1 and C1 falls through to the last name, so
// a family newly returned by SelectProgrammer would be reported as CA2UpdateSys until it gets a
// branch here.
std::string ProgrammerClass(const std::string& chipTag)
{
    const std::string family = SelectProgrammer(chipTag);
    if (family == "A1")
        return "CPcWriter";
    if (family == "C1")
        return "C1UpdateSys";
    return "CA2UpdateSys";
}

// Strings read from the package pass through PrintableText, because a control character in them
// would otherwise reach the terminal.
void PrintText(std::ostream& out, const PackageDescription& package, const CIni& language, const std::string& sha256)
{
    out << "Package:   " << PrintableText(package.m_strPackagePath) << '\n'
        << "SHA-256:   " << sha256 << '\n'
        << "Model:     " << PrintableText(package.m_strProductModel) << '\n'
        << "Version:   " << PrintableText(package.m_strSoftwareVersion) << '\n'
        << "Key names:";
    // The brackets make an empty key name, or one with spaces at its ends, visible.
    for (const std::string& key : package.m_strKeyName)
        out << " [" << PrintableText(key) << ']';
    // The cast makes the stream write a number, where a byte-sized count would come out as a
    // character. The loop below goes by PartsInUse(), not by this raw value.
    out << '\n' << "Parts:     " << package.PartsInUse() << " in use (part count byte " << int(package.m_partCount)
        << ")\n";
    for (size_t k = 0; k < package.PartsInUse(); ++k) {
        const std::string& tag = package.m_strChipTag[k];
        out << "Part " << k + 1 << ":    chip tag [" << PrintableText(tag) << "], programmer "
            << PrintableText(FamilyDisplayName(language, SelectProgrammer(tag))) << "\n";
        // The two temporaries live until the loop ends, so the reference to them stays valid.
        for (const Region& region : {Region{"configuration", package.m_cfgOffset[k], package.m_cfgLength[k]},
                                     Region{"data", package.m_dataOffset[k], package.m_dataLength[k]}}) {
            // setw holds for one output only, but left stays in force, hence the right after the
            // name. At width 14, "configuration" (13 characters) gets one blank and "data" ten.
            // "checksum ok" is fixed text: nothing is checked here, so this may only run on a
            // package that ReadPackageOrFail has accepted.
            out << "  " << std::left << std::setw(14) << region.name << std::right << "offset " << region.offset
                << ", length " << region.length << ", checksum ok\n";
        }
    }
    out << "Signature: " << SignatureText(package.m_signature) << '\n';
    out << "Valid: every checksum matches.\n";
}

// The object is put together by hand: texts go through JsonString, which adds the quotes and
// escapes, while numbers are written bare. A new text field must take the same way, or a quote in
// the package would break the JSON.
void PrintJson(std::ostream& out, const PackageDescription& package, const CIni& language, const std::string& sha256)
{
    // No comma is written between the part count and SignatureJson, so that function's text has to
    // bring its own leading comma.
    out << "{\"type\":\"info\",\"path\":" << JsonString(package.m_strPackagePath)
        << ",\"model\":" << JsonString(package.m_strProductModel)
        << ",\"version\":" << JsonString(package.m_strSoftwareVersion) << ",\"keyNames\":["
        << JsonString(package.m_strKeyName[0]) << "," << JsonString(package.m_strKeyName[1]) << ","
        << JsonString(package.m_strKeyName[2]) << "],\"partCount\":" << int(package.m_partCount)
        << SignatureJson(package.m_signature) << ",\"sha256\":" << JsonString(sha256) << ",\"parts\":[";
    for (size_t k = 0; k < package.PartsInUse(); ++k) {
        const std::string& tag = package.m_strChipTag[k];
        // The comma goes before each part except the first, so the array has no trailing one and
        // stays valid with no parts. Parts count from 1 here, as in the text output, while the
        // arrays count from 0.
        out << (k ? "," : "") << "{\"part\":" << k + 1 << ",\"chipTag\":" << JsonString(tag)
            << ",\"programmer\":" << JsonString(SelectProgrammer(tag))
            << ",\"programmerClass\":" << JsonString(ProgrammerClass(tag))
            << ",\"programmerName\":" << JsonString(FamilyDisplayName(language, SelectProgrammer(tag)))
            << ",\"config\":{\"offset\":" << package.m_cfgOffset[k] << ",\"length\":" << package.m_cfgLength[k]
            << "},\"data\":{\"offset\":" << package.m_dataOffset[k] << ",\"length\":" << package.m_dataLength[k]
            << "}}";
    }
    out << "]}" << std::endl;
}

} // namespace

// Only registers the command; the callback does the work once CLI11 has parsed the command line.
// It captures the context by reference, so the context must outlive the parsing.
void AddInfoCommand(CLI::App& app, CliContext& context)
{
    struct Options {
        std::string package;
        bool json = false;
    };
    // CLI11 keeps references to these fields and fills them after this function has returned. The
    // callback's copy of the shared pointer keeps them alive until then; a plain local would
    // dangle.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("info", "Validate a package and show what it carries");
    command->add_option("PACKAGE", options->package, "The update package (.DAT)")->required();
    command->add_flag("-j,--json", options->json, "Print the result as one JSON object (errors too)");
    command->callback([&context, options] {
        // An invalid package ends as every failure does: its message, or an error object with --json.
        const PackageDescription package = ReadPackageOrFail(context, options->package);
        // Hashed before the first output, so a failure here leaves no half-printed result.
        const std::string sha256 = PackageSha256(package);
        if (options->json)
            PrintJson(context.Out(), package, context.language, sha256);
        else
            PrintText(context.Out(), package, context.language, sha256);
    });
}

} // namespace tavro
