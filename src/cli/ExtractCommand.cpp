// extract PACKAGE --part N --out DIR: writes one part's configuration text and
// data image into DIR exactly as an update hands them to the programmer.

#include "cli/Commands.h"
#include "cli/Output.h"
#include "lang/Ini.h"
#include "package/Extract.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace tavro {

// Registers the extract subcommand and binds its options to storage shared with the callback,
// which does the work once the command line has been parsed. The callback checks the package and
// then the part number before it touches the output directory, so a refusal at either step creates
// nothing. Failures leave as CommandFailure, which RunCli turns into the message and exit code.
void AddExtractCommand(CLI::App& app, CliContext& context)
{
    struct Options {
        std::string package;
        size_t part = 0;
        std::filesystem::path outDir;
        bool json = false;
    };
    // CLI11 keeps references to these fields and fills them during parsing, after this function
    // has returned; the callback's copy of the pointer keeps them alive until then.
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand(
        "extract", std::string("Write a part's ") + kTempIniName + " and " + kTempBinName + " into a directory");
    command->add_option("PACKAGE", options->package, "The update package (.DAT)")->required();
    command->add_option("--part", options->part, "Part number, 1 to 3")->required()->check(CLI::Range(1, 3));
    command->add_option("--out", options->outDir, "Directory to write into (created when missing)")->required();
    command->add_flag("-j,--json", options->json, "Print the outcome as a JSON object (errors too)");
    command->callback([&context, options] {
        const PackageDescription package = ReadPackageOrFail(context, options->package);
        // Part 3 is index 2; the range check above rules out 0, which would wrap around here.
        const size_t k = options->part - 1;
        // The range check knows only the limit of 3: a package with two parts still has to refuse
        // part 3 here.
        if (options->part > package.PartsInUse())
            throw CommandFailure(kExitUsage, "part " + std::to_string(options->part) + " is not in use: the package has " +
                                                 std::to_string(package.PartsInUse()) + " part(s)");
        std::error_code error;
        std::filesystem::create_directories(options->outDir, error);
        // The directory itself decides, not the return value above, which is also false when it
        // already existed; the error code only adds the reason to the message.
        if (!std::filesystem::is_directory(options->outDir))
            throw CommandFailure(kExitFailed, "cannot create directory " + options->outDir.string() +
                                                  (error ? ": " + error.message() : ""));
        const auto config = options->outDir / kTempIniName;
        const auto data = options->outDir / kTempBinName;
        const PartExtraction extracted = ExtractPart(package, k, config, data);
        // Tested before the general failure so that its specific text from the language file is
        // the one reported.
        if (extracted.changedKey)
            throw CommandFailure(kExitFailed, GetLangText(context.language, extracted.changedKey));
        if (!extracted.ok)
            throw CommandFailure(kExitFailed, "cannot write " + config.string() + " and " + data.string());
        // Measured on the written file, while the data size comes from the package description.
        const uintmax_t configBytes = std::filesystem::file_size(config);
        if (options->json)
            context.Out() << "{\"type\":\"extracted\",\"part\":" << options->part
                          << ",\"config\":" << JsonString(config.string()) << ",\"configBytes\":" << configBytes
                          << ",\"data\":" << JsonString(data.string()) << ",\"dataBytes\":" << package.m_dataLength[k]
                          << "}" << std::endl;
        else
            context.Out() << "Wrote " << config.string() << " (" << configBytes << " bytes) and " << data.string()
                          << " (" << package.m_dataLength[k] << " bytes)\n";
    });
}

} // namespace tavro
