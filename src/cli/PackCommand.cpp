// pack -o OUT --model M --version V [--key NAME]... --part TAG:CONFIG:DATA...:
// builds a valid package with every checksum from one to three parts, and
// only one that its programmers can write: each part passes the checks a
// flash makes before sending anything.

#include "cli/Commands.h"
#include "cli/FlashPipeline.h"
#include "cli/Output.h"
#include "common/NativeFile.h"
#include "common/Paths.h"
#include "package/PackageWriter.h"
#include "update/Updater.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <ostream>

namespace tavro {

namespace {

PackagePart ParsePartSpec(const std::string& spec)
{
    const std::optional<PartSpecFields> fields = SplitPartSpec(spec, kPathsHaveDriveLetters);
    if (!fields)
        throw CommandFailure(kExitUsage, "--part \"" + spec + "\": expected TAG:CONFIG:DATA");
    PackagePart part;
    part.chipTag = fields->tag;
    part.configFile = native::PathFromUtf8(fields->config);
    part.dataFile = native::PathFromUtf8(fields->data);
    for (const auto& file : {part.configFile, part.dataFile}) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            throw CommandFailure(kExitUsage, "--part \"" + spec + "\": " + file.string() + " is not a readable file");
    }
    return part;
}

} // namespace

namespace {

// The colon of a drive letter: "C:" at the start of a path, followed by a separator.
bool IsDriveColon(const std::string& spec, size_t colon, size_t pathStart)
{
    return colon == pathStart + 1 && std::isalpha(static_cast<unsigned char>(spec[pathStart])) &&
           colon + 1 < spec.size() && (spec[colon + 1] == '\\' || spec[colon + 1] == '/');
}

} // namespace

std::optional<PartSpecFields> SplitPartSpec(const std::string& spec, bool driveLetters)
{
    // The tag ends at the first colon and the data path starts after the
    // last one that is no drive letter's, so only the configuration path
    // may contain other colons.
    const size_t first = spec.find(':');
    if (first == std::string::npos || first == 0)
        return std::nullopt;
    size_t last = spec.size();
    for (size_t at = spec.rfind(':'); at != std::string::npos && at > first; at = spec.rfind(':', at - 1)) {
        const size_t before = spec.rfind(':', at - 1);
        if (!(driveLetters && before != std::string::npos && IsDriveColon(spec, at, before + 1))) {
            last = at;
            break;
        }
    }
    if (last == spec.size() || last == spec.size() - 1 || last == first + 1)
        return std::nullopt;
    return PartSpecFields{spec.substr(0, first), spec.substr(first + 1, last - first - 1), spec.substr(last + 1)};
}

namespace {

struct PackOptions {
    std::filesystem::path output;
    std::string model, version;
    std::vector<std::string> keys, parts;
    bool json = false;
    bool force = false;
};

PackageContents ContentsOf(const PackOptions& options)
{
    PackageContents contents;
    contents.model = options.model;
    contents.version = options.version;
    if (options.keys.size() > kMaxParts)
        throw CommandFailure(kExitUsage, "at most three --key names fit in a package");
    std::copy(options.keys.begin(), options.keys.end(), contents.keyNames.begin());
    if (options.parts.size() > kMaxParts)
        throw CommandFailure(kExitUsage, "a package holds one to three parts, not " +
                                             std::to_string(options.parts.size()));
    for (const std::string& spec : options.parts)
        contents.parts.push_back(ParsePartSpec(spec));
    if (auto problem = CheckPackageFields(contents))
        throw CommandFailure(kExitUsage, "nothing written: " + *problem);
    return contents;
}

// The package is built in the private directory first and checked as flash
// checks it before sending; only one that passes is written under its name.
void WriteCheckedPackage(const CliContext& context, const PackOptions& options, const PackageContents& contents)
{
    const std::string trial = GetTempDirectory() + "PACKED.DAT";
    std::string error;
    if (!WritePackage(native::PathFromUtf8(trial), contents, &error))
        throw CommandFailure(kExitFailed, "nothing written: " + error);
    // The private directory goes when the command ends, the trial with it.
    const std::optional<std::string> problem = WhyUnwritable(context, ReadPackageOrFail(context, trial));
    if (problem)
        throw CommandFailure(kExitBadPackage, "nothing written: " + *problem);
    if (!WritePackage(options.output, contents, &error))
        throw CommandFailure(kExitFailed, "nothing written: " + error);
}

// A tag that names no programmer of its own is written by the A2 one: said, so
// the maker knows.
std::string TagNotes(const PackageContents& contents)
{
    std::string notes;
    for (size_t k = 0; k < contents.parts.size(); ++k) {
        const std::string& tag = contents.parts[k].chipTag;
        if (!NamedFamily(tag))
            notes += "Note: part " + std::to_string(k + 1) + "'s chip tag \"" + PrintableText(tag) +
                     "\" selects the " + FamilyName(FamilyOfTag(tag)) + " programmer.\n";
    }
    return notes;
}

void Pack(const CliContext& context, const PackOptions& options)
{
    const PackageContents contents = ContentsOf(options);
    std::error_code error;
    if (!options.force && std::filesystem::exists(options.output, error))
        throw CommandFailure(kExitUsage, "nothing written: " + options.output.string() +
                                             " exists; --force replaces it");
    WriteCheckedPackage(context, options, contents);
    const uintmax_t bytes = std::filesystem::file_size(options.output);
    if (options.json) {
        context.Out() << "{\"type\":\"packed\",\"path\":" << JsonString(options.output.string())
                      << ",\"parts\":" << contents.parts.size() << ",\"bytes\":" << bytes << "}" << std::endl;
        return;
    }
    context.Err() << TagNotes(contents);
    context.Out() << "Wrote " << options.output.string() << " (" << contents.parts.size() << " part"
                  << (contents.parts.size() == 1 ? "" : "s") << ", " << bytes << " bytes)\n";
}

} // namespace

void AddPackCommand(CLI::App& app, CliContext& context)
{
    auto options = std::make_shared<PackOptions>();
    CLI::App* command = app.add_subcommand("pack", "Build a valid package from one to three parts");
    command->add_option("-o,--output", options->output, "Package to write")->required()->type_name("OUT");
    command->add_option("--model", options->model, "Product model (at most 16 bytes)")->required()->type_name("M");
    command->add_option("--version", options->version, "Software version (at most 16 bytes)")->required()->type_name("V");
    command->add_option("--key", options->keys, "Key name shown in the guidance (at most 8 bytes; up to three)")
        ->take_all()
        ->type_name("NAME");
    command->add_option("--part", options->parts,
                        "Part as chip tag (at most 4 bytes), configuration file and data file")
        ->required()
        ->take_all()
        ->type_name("TAG:CONFIG:DATA");
    command->add_flag("-j,--json", options->json, "Print the outcome as a JSON object (errors too)");
    command->add_flag("--force", options->force, "Replace OUT when it exists");
    command->callback([&context, options] { Pack(context, *options); });
}

} // namespace tavro
