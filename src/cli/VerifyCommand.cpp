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
        const std::string sha256 = PackageSha256(description);
        if (options->json)
            context.Out() << "{\"type\":\"package\"" << PackageJson(description, sha256) << "}" << std::endl;
        else
            context.Out() << "Valid: " << PrintableText(description.m_strPackagePath) << "\nSHA-256: " << sha256 << '\n';
        // Said only of a package that has one.
        if (!options->json && description.m_signature.state != SignatureState::None)
            context.Out() << "Signature: " << SignatureText(description.m_signature) << '\n';
    });
}

} // namespace tavro
