// verify PACKAGE: validates the package and prints only the outcome.

#include "cli/Commands.h"
#include "cli/Output.h"

#include <ostream>

namespace tavro {

void AddVerifyCommand(CLI::App& app, CliContext& context)
{
    auto package = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("verify", "Validate a package and print only the outcome");
    command->add_option("PACKAGE", *package, "The update package (.DAT)")->required();
    command->callback([&context, package] {
        const PackageDescription description = ReadPackageOrFail(context, *package);
        context.Out() << "Valid: " << PrintableText(description.m_strPackagePath) << '\n';
    });
}

} // namespace tavro
