// verify PACKAGE: validates the package (and its signature, where trusted keys
// are configured) and prints only the outcome.

#include "cli/Commands.h"
#include "cli/Output.h"

#include <CLI/CLI.hpp>
#include <ostream>

namespace tavro {

void AddVerifyCommand(CLI::App& app, CliContext& context)
{
    struct Options {
        std::string package;
        bool json = false;
    };
    auto options = std::make_shared<Options>();
    CLI::App* command = app.add_subcommand("verify", "Validate a package and print only the outcome");
    command->add_option("PACKAGE", options->package, "The update package (.DAT)")->required();
    command->add_flag("-j,--json", options->json, "Print the outcome as a JSON object (errors too)");
    command->callback([&context, options] {
        const PackageDescription description = ReadPackageOrFail(context, options->package);
        if (options->json)
            context.Out() << "{\"type\":\"package\",\"path\":" << JsonString(description.m_strPackagePath)
                          << ",\"model\":" << JsonString(description.m_strProductModel)
                          << ",\"version\":" << JsonString(description.m_strSoftwareVersion)
                          << ",\"parts\":" << description.PartsInUse() << SignatureJson(description.m_signature)
                          << "}" << std::endl;
        else
            context.Out() << "Valid: " << PrintableText(description.m_strPackagePath) << '\n';
        // Said only of a package that has one, so the line above stays the
        // whole output for unsigned packages.
        if (!options->json && description.m_signature.state != SignatureState::None)
            context.Out() << "Signature: " << SignatureText(description.m_signature) << '\n';
    });
}

} // namespace tavro
