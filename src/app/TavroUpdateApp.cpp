/*
 * Starts the window program: reads the command line, creates the USB backend, builds the dialog
 * with its device monitor and termination signals, and runs it until it closes. The early steps
 * can each end the program before a window exists, with 0 after the help or version text and 2 for
 * a wrong command line or a backend that cannot be had. The objects that make up the running
 * program are locals of InitInstance, and the earlier ones are handed to the later ones, so their
 * order of declaration matters for their lifetime too.
 */
#include "app/TavroUpdateApp.h"

#include "app/DeviceMonitor.h"
#include "app/QtArguments.h"
#include "app/TavroUpdateDlg.h"
#include "app/TerminationSignals.h"
#include "common/Clock.h"
#include "common/Paths.h"
#include "res/Resources.h"
#include "update/StopGate.h"
#include "usb/ChosenBackend.h"
#include "usb/HidapiBackend.h"
#ifdef TAVRO_HAVE_VIRTUAL_BACKEND
#include "usb/SocketBackend.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QFile>

#include <cstdio>
#include <memory>

namespace tavro {

namespace {

constexpr const char* kLanguageFile = "Language/Eng.ini";

// Writes to stderr, which leaves stdout to the help and version texts.
void Say(const QString& text)
{
    std::fprintf(stderr, "tavro-update: %s\n", qPrintable(text));
}

} // namespace

std::filesystem::path FindLanguageFile(const std::filesystem::path& appDirectory,
                                       const std::filesystem::path& installedDataDirectory)
{
    const std::filesystem::path beside = appDirectory / kLanguageFile;
    const std::filesystem::path installed = installedDataDirectory / kLanguageFile;
    std::error_code error;
    // The installed file is taken only when it exists and the one beside the program does not.
    // With neither there, the path beside the program is returned, so the result may name a file
    // that does not exist. The error_code overloads make a failed lookup count as absent instead
    // of throwing.
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
        return installed;
    return beside;
}

namespace {

// The window's command line, or the exit code it ends with at once.
struct CommandLine {
    // When this is set, the program ends without a window and the other fields are left empty.
    std::optional<int> exitCode;
    AppArguments arguments;
    QString serial;
    QString path;
    QStringList ports;
};

// The branches are tried in order and the first that fits decides: a parse error comes before
// --help, --help before --version, and both before the check for more than one package.
CommandLine ParseCommandLine(const QStringList& argumentList)
{
    // Only parse() is called on it, because process() would print errors and exit the program by
    // itself; here the message and the exit code stay with this function.
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Updates the firmware of a Tavro instrument over USB."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption virtualOption(
        QStringLiteral("virtual"), QStringLiteral("Use the virtual instruments that tavro-sim serves in <dir>."),
        QStringLiteral("dir"));
    const QCommandLineOption serialOption(
        QStringLiteral("serial"), QStringLiteral("Update the instrument with serial number <S> when several are attached."),
        QStringLiteral("S"));
    const QCommandLineOption pathOption(
        QStringLiteral("path"), QStringLiteral("Update the instrument at <P> when several are attached."),
        QStringLiteral("P"));
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Update the instrument on USB port <PORT> (see tavro-update-cli devices); more than once: on "
                       "one of them."),
        QStringLiteral("PORT"));
    parser.addOptions({helpOption, versionOption, virtualOption, serialOption, pathOption, portOption});
    parser.addPositionalArgument(QStringLiteral("package"), QStringLiteral("Update package (.DAT) to open."),
                                 QStringLiteral("[package]"));

    CommandLine line;
    // This has to come before the parser: WithoutQtOptions leaves a trailing "-style" in the list,
    // and the parser reads a single dash as a row of one-letter options, so it would complain of
    // an unknown letter and not of the missing value.
    if (const QString option = QtOptionWithoutValue(argumentList); !option.isEmpty()) {
        Say(QStringLiteral("%1 needs a value").arg(option));
        line.exitCode = 2;
    } else if (!parser.parse(WithoutQtOptions(argumentList))) {
        Say(parser.errorText());
        line.exitCode = 2;
    } else if (parser.isSet(helpOption)) {
        // No QApplication exists yet to give the program's name, so Qt puts the placeholder
        // <executable_name> into the usage line, and the real name is set in its place.
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                        QStringLiteral("tavro-update")) +
                              QStringLiteral("\nQt's own options (-style, -platform, -stylesheet, ...) are "
                                             "accepted as well.\n")),
                   stdout);
        line.exitCode = 0;
    } else if (parser.isSet(versionOption)) {
        std::printf("tavro-update %s\n", TAVRO_VERSION);
        line.exitCode = 0;
    } else if (parser.positionalArguments().size() > 1) {
        Say(QStringLiteral("only one package can be opened, %1 were given").arg(parser.positionalArguments().size()));
        line.exitCode = 2;
    } else {
        if (!parser.positionalArguments().isEmpty())
            line.arguments.packagePath = QFile::encodeName(parser.positionalArguments().front()).toStdString();
        if (parser.isSet(virtualOption))
            line.arguments.virtualDirectory = QFile::encodeName(parser.value(virtualOption)).toStdString();
        // An option that was not given yields an empty text or list, so these need no isSet check.
        line.serial = parser.value(serialOption);
        line.path = parser.value(pathOption);
        line.ports = parser.values(portOption);
    }
    return line;
}

// The backend the command line asks for, with how devices are watched on it;
// null when it cannot be had (the message is out).
std::unique_ptr<HidBackend> CreateBackend(const AppArguments& arguments, CDeviceMonitor::Mode& monitorMode)
{
    // Set before any return, so the caller has a defined mode on every path; the virtual backend
    // keeps polling, and only the branches for real USB below change it.
    monitorMode = CDeviceMonitor::Mode::Polling;
    if (!arguments.virtualDirectory.empty()) {
#ifdef TAVRO_HAVE_VIRTUAL_BACKEND
        // tavro-sim may be starting at the same moment: a directory that does
        // not exist yet is watched until instruments appear in it.
        const QString shown = QFile::decodeName(QByteArray::fromStdString(arguments.virtualDirectory.string()));
        std::error_code error;
        if (!std::filesystem::exists(arguments.virtualDirectory, error)) {
            Say(QStringLiteral("--virtual: %1 does not exist yet; waiting for instruments there").arg(shown));
        } else if (!std::filesystem::is_directory(arguments.virtualDirectory, error)) {
            Say(QStringLiteral("--virtual: %1 is not a directory").arg(shown));
            return nullptr;
        }
        return std::make_unique<SocketBackend>(arguments.virtualDirectory);
#else
        Say(QStringLiteral("--virtual is not available on this platform"));
        return nullptr;
#endif
    }
#if defined(Q_OS_WIN)
    // Real devices are watched through the system's own notifications where the build has them; on
    // other platforms polling stays in force.
    monitorMode = CDeviceMonitor::Mode::DeviceNotification;
#elif defined(TAVRO_HAVE_UDEV)
    monitorMode = CDeviceMonitor::Mode::Udev;
#endif
    return std::make_unique<HidapiBackend>();
}

} // namespace

void ConfigureApplication()
{
    // No display name: Qt would append it to every caption (" — ..."), and
    // captions are fixed texts. Where a caption is empty the window sets the
    // application's title itself.
    QApplication::setApplicationName(QStringLiteral("tavro-update"));
    QApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
    // Linux desktops use this name to match the window to its installed desktop entry.
    QApplication::setDesktopFileName(QStringLiteral("org.tavro.FirmwareUpdate"));
    QApplication::setWindowIcon(LoadIconResource(IDR_MAINFRAME));
}

int CTavroUpdateApp::InitInstance()
{
    // The command line is read before the window system is reached, so --help
    // and a wrong option are answered without a display; Qt's own options
    // are left to QApplication.
    QStringList argumentList;
    // The program's name stays in front, because both WithoutQtOptions and the parser treat the
    // first entry as the name and not as an argument.
    for (int i = 0; i < m_argc; ++i)
        argumentList.push_back(QString::fromLocal8Bit(m_argv[i]));
    const CommandLine line = ParseCommandLine(argumentList);
    if (line.exitCode)
        return *line.exitCode;

    CDeviceMonitor::Mode monitorMode = CDeviceMonitor::Mode::Polling;
    const std::unique_ptr<HidBackend> backend = CreateBackend(line.arguments, monitorMode);
    if (!backend)
        return 2;

    // QApplication keeps a reference to m_argc and uses m_argv, so both must stay valid as long as
    // it lives. It must also exist before the first widget, and so before the dialog below.
    QApplication app(m_argc, m_argv);
    ConfigureApplication();

    // With several instruments attached the window sees only the chosen one.
    InstrumentChoice choice{line.serial.toStdString(), QFile::encodeName(line.path).toStdString()};
    for (const QString& port : line.ports)
        choice.ports.push_back(port.toStdString());
    // The dialog and the monitor both get this object and not the backend itself, so they work
    // from the same choice of instrument.
    ChosenBackend chosen(*backend, choice);
    SystemClock clock;
    CTavroUpdateDlg dialog(chosen, clock,
                           FindLanguageFile(GetAppDirectory(), std::filesystem::path(TAVRO_INSTALL_DATADIR)));
    // The callback lets the monitor ask whether an update is running. It holds the dialog by
    // reference, so the monitor is declared after the dialog and thus destroyed before it.
    CDeviceMonitor monitor(chosen, monitorMode, [&dialog]() { return dialog.IsUpdating(); });
    QObject::connect(&monitor, &CDeviceMonitor::DeviceChanged, &dialog, &CTavroUpdateDlg::OnDeviceChange);
    CTerminationSignals termination;
    QObject::connect(&termination, &CTerminationSignals::Requested, &dialog, &CTavroUpdateDlg::OnTerminationRequested);

    // Shown ahead of exec(), so that the window is already up while OpenPackage works on a package
    // from the command line.
    dialog.show();
    if (!line.arguments.packagePath.empty())
        dialog.OpenPackage(line.arguments.packagePath);
    // Every result but kExitInterrupted becomes 0, so a value such as QDialog::Accepted, which is
    // 1, does not look like a failure to the calling shell.
    return dialog.exec() == kExitInterrupted ? kExitInterrupted : 0;
}

} // namespace tavro
