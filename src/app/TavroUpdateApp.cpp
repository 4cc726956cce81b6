#include "app/TavroUpdateApp.h"

#include "app/DeviceMonitor.h"
#include "app/TavroUpdateDlg.h"
#include "app/TerminationSignals.h"
#include "common/Clock.h"
#include "common/Paths.h"
#include "res/Resources.h"
#include "update/StopGate.h"
#include "usb/ChosenBackend.h"
#include "usb/HidapiBackend.h"
#ifdef TAVRO_HAVE_SOCKET_BACKEND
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
    if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error))
        return installed;
    return beside;
}

int CTavroUpdateApp::InitInstance()
{
    // The command line is read before the window system is reached, so --help
    // and a wrong option are answered without a display.
    QStringList argumentList;
    for (int i = 0; i < m_argc; ++i)
        argumentList.push_back(QString::fromLocal8Bit(m_argv[i]));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Updates the firmware of a Tavro instrument over USB."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    parser.addOption(helpOption);
    parser.addOption(versionOption);
    const QCommandLineOption virtualOption(
        QStringLiteral("virtual"), QStringLiteral("Use the virtual instruments that tavro-sim serves in <dir>."),
        QStringLiteral("dir"));
    parser.addOption(virtualOption);
    const QCommandLineOption serialOption(
        QStringLiteral("serial"), QStringLiteral("Update the instrument with serial number <S> when several are attached."),
        QStringLiteral("S"));
    const QCommandLineOption pathOption(
        QStringLiteral("path"), QStringLiteral("Update the instrument at <P> when several are attached."),
        QStringLiteral("P"));
    parser.addOption(serialOption);
    parser.addOption(pathOption);
    parser.addPositionalArgument(QStringLiteral("package"), QStringLiteral("Update package (.DAT) to open."),
                                 QStringLiteral("[package]"));
    if (!parser.parse(argumentList)) {
        Say(parser.errorText());
        return 2;
    }
    if (parser.isSet(helpOption)) {
        std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                        QStringLiteral("tavro-update"))),
                   stdout);
        return 0;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tavro-update %s\n", TAVRO_VERSION);
        return 0;
    }

    AppArguments arguments;
    const QStringList positional = parser.positionalArguments();
    if (positional.size() > 1) {
        Say(QStringLiteral("only one package can be opened, %1 were given").arg(positional.size()));
        return 2;
    }
    if (!positional.isEmpty())
        arguments.packagePath = QFile::encodeName(positional.front()).toStdString();

    std::unique_ptr<HidBackend> backend;
    CDeviceMonitor::Mode monitorMode = CDeviceMonitor::Mode::Polling;
    if (parser.isSet(virtualOption)) {
        arguments.virtualDirectory = QFile::encodeName(parser.value(virtualOption)).toStdString();
#ifdef TAVRO_HAVE_SOCKET_BACKEND
        // tavro-sim may be starting at the same moment: a directory that does
        // not exist yet is watched until instruments appear in it.
        std::error_code error;
        if (!std::filesystem::exists(arguments.virtualDirectory, error)) {
            Say(QStringLiteral("--virtual: %1 does not exist yet; waiting for instruments there")
                     .arg(parser.value(virtualOption)));
        } else if (!std::filesystem::is_directory(arguments.virtualDirectory, error)) {
            Say(QStringLiteral("--virtual: %1 is not a directory").arg(parser.value(virtualOption)));
            return 2;
        }
        backend = std::make_unique<SocketBackend>(arguments.virtualDirectory);
#else
        Say(QStringLiteral("--virtual is not available on this platform"));
        return 2;
#endif
    } else {
        backend = std::make_unique<HidapiBackend>();
#if defined(Q_OS_WIN)
        monitorMode = CDeviceMonitor::Mode::None;  // the window hears WM_DEVICECHANGE
#elif defined(TAVRO_HAVE_UDEV)
        monitorMode = CDeviceMonitor::Mode::Udev;
#endif
    }

    QApplication app(m_argc, m_argv);
    QApplication::setApplicationName(QStringLiteral("tavro-update"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavro Firmware Update"));
    QApplication::setApplicationVersion(QStringLiteral(TAVRO_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("tavro-update"));
    QApplication::setWindowIcon(LoadIconResource(IDR_MAINFRAME));

    // With several instruments attached the window sees only the chosen one.
    ChosenBackend chosen(*backend, {parser.value(serialOption).toStdString(),
                                    QFile::encodeName(parser.value(pathOption)).toStdString()});
    SystemClock clock;
    CTavroUpdateDlg dialog(chosen, clock,
                           FindLanguageFile(GetAppDirectory(), std::filesystem::path(TAVRO_INSTALL_DATADIR)));
    CDeviceMonitor monitor(chosen, monitorMode, [&dialog]() { return dialog.IsUpdating(); });
    QObject::connect(&monitor, &CDeviceMonitor::DeviceChanged, &dialog, &CTavroUpdateDlg::OnDeviceChange);
    CTerminationSignals termination;
    QObject::connect(&termination, &CTerminationSignals::Requested, &dialog, &CTavroUpdateDlg::OnTerminationRequested);

    dialog.show();
    if (!arguments.packagePath.empty())
        dialog.OpenPackage(arguments.packagePath);
    return dialog.exec() == kExitInterrupted ? kExitInterrupted : 0;
}

} // namespace tavro
