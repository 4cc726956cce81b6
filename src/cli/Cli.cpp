#include "cli/Backend.h"
#include "cli/Commands.h"
#include "cli/Interrupt.h"
#include "cli/Output.h"

#include "common/NativeFile.h"
#include "common/Paths.h"
#include "common/RegularFile.h"
#include "package/FileDigest.h"
#include "update/TrustedKeys.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <new>
#include <ostream>
#include <vector>

namespace tavro {

namespace {

constexpr const char* kExitCodesHelp =
    "Exit codes (the same in every command):\n"
    "  0    success\n"
    "  1    the update failed after something was sent: the instrument may be partly written; run it again\n"
    "       (several at once or station: one of them failed; flash --dry-run: the rehearsal failed;\n"
    "       pack, extract: a file could not be written)\n"
    "  2    usage error\n"
    "  3    the package is missing, unreadable or invalid; nothing was sent\n"
    "  4    no instrument, several and none chosen, busy, or no permission; nothing was sent\n"
    "       (several at once or station: none failed, but one could not be opened)\n"
    "  130  interrupted by SIGINT or SIGTERM; after flash, run it again before using the instrument\n"
    "       (unless it says nothing was sent; station: a running update was stopped)\n";

// How many letters to add, drop or change to make one word the other.
size_t EditDistance(const std::string& a, const std::string& b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name among `names` that `typed` was most likely meant to be; empty when
// none is close (a third of its letters wrong, at least one).
std::string Nearest(const std::string& typed, const std::vector<std::string>& names)
{
    std::string best;
    size_t bestDistance = std::max<size_t>(1, typed.size() / 3) + 1;
    for (const std::string& name : names)
        if (const size_t distance = EditDistance(typed, name); distance < bestDistance) {
            best = name;
            bestDistance = distance;
        }
    return best;
}

std::vector<std::string> CommandList(const CLI::App& app)
{
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({}))
        names.push_back(command->get_name());
    return names;
}

// "Did you mean --serial?" for the first long option of the command line that
// its command does not know; empty when there is none, or none is close.
std::string OptionSuggestion(const CLI::App& app, const std::vector<std::string>& args)
{
    const auto parsed = app.get_subcommands();
    std::vector<std::string> names;
    for (const CLI::App* command : {&app, parsed.empty() ? &app : static_cast<const CLI::App*>(parsed.front())})
        for (const CLI::Option* option : command->get_options())
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        const std::string typed = arg.substr(0, arg.find('='));
        if (!typed.starts_with("--") || std::find(names.begin(), names.end(), typed) != names.end())
            continue;
        const std::string nearest = Nearest(typed, names);
        return nearest.empty() ? "" : "Did you mean " + nearest + "?";
    }
    return "";
}

// `help [COMMAND]` and `version`, as --help and --version say them.
void AddHelpCommands(CLI::App& app, CliContext& context)
{
    auto wanted = std::make_shared<std::string>();
    CLI::App* help = app.add_subcommand("help", "Print the help of the program, or of COMMAND");
    help->add_option("COMMAND", *wanted, "A command");
    help->callback([&app, &context, wanted] {
        // The formatter, as App::help would show the chosen command: this one.
        if (wanted->empty()) {
            context.Out() << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
            return;
        }
        for (CLI::App* command : app.get_subcommands({}))
            if (command->get_name() == *wanted) {
                context.Out() << command->get_formatter()->make_help(command, app.get_name() + " " + command->get_name(), CLI::AppFormatMode::Normal);
                return;
            }
        const std::string nearest = Nearest(*wanted, CommandList(app));
        throw CommandFailure(kExitUsage, "Unknown command \"" + *wanted + "\"" +
                                             (nearest.empty() ? "" : "; did you mean \"" + nearest + "\"?"));
    });
    app.add_subcommand("version", "Print the version")->callback([&context] {
        context.Out() << "tavro-update-cli " << TAVRO_VERSION << "\n";
    });
}

// `--wait 30` and `-w 30` as `--wait=30`: a bare --wait takes no value, so
// that `flash --wait DEMO.DAT` waits for DEMO.DAT, but a number after it that
// names no file is its seconds.
std::vector<std::string> JoinWaitSeconds(std::vector<std::string> args)
{
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] != "--wait" && args[i] != "-w")
            continue;
        const std::string& next = args[i + 1];
        std::error_code error;
        const bool number = !next.empty() && next.find_first_not_of("0123456789.") == std::string::npos;
        if (number && !std::filesystem::exists(next, error)) {
            args[i] = "--wait=" + next;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        }
    }
    return args;
}

void RegisterCommands(CLI::App& app, CliContext& context)
{
    AddInfoCommand(app, context);
    AddVerifyCommand(app, context);
    AddExtractCommand(app, context);
    AddPackCommand(app, context);
    AddDevicesCommand(app, context);
    AddFlashCommand(app, context);
    AddStationCommand(app, context);
    AddHelpCommands(app, context);
    AddBackendOption(app, context);
}

// "flashy" in `tavro-update-cli flashy`: the first word left over when no
// command matched, or empty when only options were given.
std::string UnknownCommand(const CLI::App& app)
{
    if (!app.get_subcommands().empty())
        return "";
    for (const std::string& arg : app.remaining())
        if (!arg.empty() && arg[0] != '-')
            return arg;
    return "";
}

std::string CommandNames(const CLI::App& app)
{
    const auto commands = app.get_subcommands({});
    std::string names;
    for (size_t i = 0; i < commands.size(); ++i)
        names += (i == 0 ? "" : i + 1 == commands.size() ? " and " : ", ") + commands[i]->get_name();
    return names;
}

// Whether the command was asked for JSON: the parser's count, or for a
// command line it could not parse, the words themselves.
bool WantsJson(const CLI::App& app, const std::vector<std::string>& args)
{
    for (const CLI::App* command : app.get_subcommands())
        if (const CLI::Option* json = command->get_option_no_throw("--json"); json && json->count() > 0)
            return true;
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "--json" || arg == "-j")
            return true;
    }
    return false;
}

} // namespace

std::filesystem::path DefaultLanguageFile()
{
    const std::filesystem::path beside = std::filesystem::path(GetAppDirectory()) / "Language" / "Eng.ini";
    std::error_code error;
    if (std::filesystem::is_regular_file(beside, error))
        return beside;
    return std::filesystem::path(TAVRO_INSTALL_DATADIR) / "Language" / "Eng.ini";
}

std::string DescribePackageError(const CIni& language, const PackageError& error)
{
    const std::string text = PackageErrorText(language, error.key);
    if (text.empty())
        return error.detail.empty() ? error.key : error.key + " " + error.detail;
    return text + error.detail;
}

PackageDescription ReadPackageOrFail(const CliContext& context, const std::string& path)
{
    // A key that is no key is refused as a USB id that is no id is: the
    // language file needs mending before anything is opened.
    const TrustedKeys trusted = ReadTrustedKeys(context.language);
    if (!trusted.problem.empty())
        throw CommandFailure(kExitUsage, trusted.problem);
    PackageDescription description;
    if (auto error = OpenPackage(path, trusted, description))
        throw CommandFailure(kExitBadPackage, DescribePackageError(context.language, *error), error->key);
    return description;
}

namespace {

const char* SignatureStateName(SignatureState state)
{
    switch (state) {
    case SignatureState::None: return "none";
    case SignatureState::Unreadable: return "unreadable";
    case SignatureState::Unchecked: return "unchecked";
    case SignatureState::Verified: return "verified";
    }
    return "none";
}

} // namespace

std::string SignatureText(const PackageSignature& signature)
{
    switch (signature.state) {
    case SignatureState::None:
        return "none";
    case SignatureState::Unreadable:
        return "a signature file that cannot be read, not checked (no trusted key configured)";
    case SignatureState::Unchecked:
        return "key " + signature.keyId + ", not checked (no trusted key configured)";
    case SignatureState::Verified:
        return "verified, key " + signature.keyId + ": " + PrintableText(signature.trustedComment);
    }
    return "none";
}

std::string SignatureJson(const PackageSignature& signature)
{
    return ",\"signature\":\"" + std::string(SignatureStateName(signature.state)) +
           "\",\"keyId\":" + JsonString(signature.keyId) + ",\"trustedComment\":" + JsonString(signature.trustedComment);
}

std::string PackageSha256(const PackageDescription& package)
{
    std::string problem;
    const auto sha = FileSha256(native::PathFromUtf8(package.m_strPackagePath), &problem);
    if (!sha)
        throw CommandFailure(kExitBadPackage, problem);
    return *sha;
}

std::string PackageJson(const PackageDescription& package, const std::string& sha256)
{
    return ",\"path\":" + JsonString(package.m_strPackagePath) + ",\"model\":" + JsonString(package.m_strProductModel) +
           ",\"version\":" + JsonString(package.m_strSoftwareVersion) +
           ",\"parts\":" + std::to_string(package.PartsInUse()) + SignatureJson(package.m_signature) +
           ",\"sha256\":" + JsonString(sha256);
}

const char* CommandFailure::KeyOfCode(int exitCode)
{
    switch (exitCode) {
    case kExitUsage: return "usage";
    case kExitBadPackage: return "package";
    case kExitNoInstrument: return "instrument";
    case kExitInterrupted: return "interrupted";
    default: return "failed";
    }
}

namespace {

// The program's own options and its commands.
void SetUpApp(CLI::App& app, CliContext& context)
{
    app.footer(kExitCodesHelp);
    // "/tmp/x" or "/?" is a path or a value, never an option, on Windows too;
    // subcommands take this over from the app.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("tavro-update-cli ") + TAVRO_VERSION, "Print the version and exit");
    app.require_subcommand(1);
    app.add_option("--language", context.languageFile,
                   "Language file (default: Language/Eng.ini beside the program, else the installed one)")
        ->check(CLI::Validator(
            [](std::string& path) {
                // A pipe, a device or a huge file is refused before anything waits on it.
                const RegularFileRead read = ReadRegularFile(path, kMaxIniFileBytes);
                return read.ok ? std::string() : read.problem;
            },
            ""))
        ->type_name("FILE");
    app.parse_complete_callback([&context] {
        context.language.SetFilePath(context.languageFile.empty() ? DefaultLanguageFile() : context.languageFile);
    });
    RegisterCommands(app, context);
    // The table stands once, in the program's own help; each command points to it.
    for (CLI::App* command : app.get_subcommands({}))
        command->footer("Exit codes: see tavro-update-cli --help.");
}

} // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
    CliContext context;
    context.out = &out;
    context.err = &err;
    CLI::App app("Checks, inspects, builds and flashes tavro update packages (.DAT).", "tavro-update-cli");
    SetUpApp(app, context);

    // Every failure ends here: as its message on the error stream, or with
    // --json as an error object on the output, where the other events went.
    auto fail = [&](int code, const std::string& key, const std::string& message) {
        if (WantsJson(app, args)) {
            if (!message.empty())
                out << "{\"type\":\"error\",\"code\":" << code << ",\"key\":" << JsonString(key)
                    << ",\"message\":" << JsonString(message) << "}" << std::endl;
        } else if (!message.empty()) {
            err << message << '\n';
        }
        return code;
    };
    try {
        const std::vector<std::string> joined = JoinWaitSeconds(args);
        std::vector<std::string> reversed(joined.rbegin(), joined.rend());  // CLI11 takes them last first
        app.parse(reversed);
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        if (const std::string unknown = UnknownCommand(app); !unknown.empty()) {
            const std::string nearest = Nearest(unknown, CommandList(app));
            return fail(kExitUsage, "usage",
                        "Unknown command \"" + unknown + "\"" +
                            (nearest.empty() ? "; the" : "; did you mean \"" + nearest + "\"? The") + " commands are " +
                            CommandNames(app) + ".\nRun with --help for more information.");
        }
        const std::string suggestion = error.get_exit_code() != 0 ? OptionSuggestion(app, args) : "";
        if (error.get_exit_code() != 0 && WantsJson(app, args))
            return fail(kExitUsage, "usage", error.what() + (suggestion.empty() ? "" : " " + suggestion));
        const int code = app.exit(error, out, err);
        if (!suggestion.empty())
            err << suggestion << '\n';
        return code == 0 ? kExitSuccess : kExitUsage;
    } catch (const CommandFailure& failure) {
        return fail(failure.ExitCode(), failure.Key(), failure.what());
    } catch (const std::bad_alloc&) {
        return fail(kExitFailed, "memory", "Not enough memory to finish the command.");
    } catch (const std::filesystem::filesystem_error& failure) {
        return fail(kExitFailed, "file",
                    "Cannot use " + (failure.path1().empty() ? std::string("a file") : failure.path1().string()) +
                        ": " + failure.code().message() + ".");
    } catch (const std::exception& failure) {
        // Nothing the commands know of ends here; say so instead of a bare library text.
        return fail(kExitFailed, "unexpected",
                    std::string("The command stopped on an unexpected failure (") + failure.what() + ").");
    }
}

} // namespace tavro
