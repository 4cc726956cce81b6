#include "app/QtArguments.h"

#include <algorithm>
#include <array>

namespace tavro {

namespace {

// What QGuiApplication, QApplication and the X11 platform take, by name
// without the leading dash. Qt reads each as "-name value" and also with two
// dashes; the style options also as "-name=value".
constexpr std::array kWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowtitle",
    "qwindowicon", "session", "style", "stylesheet", "display", "geometry", "title", "icon", "name",
    "visual",
};
constexpr std::array kJoinedValue = {"style=", "stylesheet=", "qmljsdebugger="};
constexpr std::array kFlags = {"reverse", "widgetcount", "nograb", "dograb", "sync", "testability", "qml-debug"};

template <size_t N>
bool IsOneOf(const QString& name, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == QLatin1String(n); });
}

template <size_t N>
bool StartsWithOneOf(const QString& name, const std::array<const char*, N>& names)
{
    return std::any_of(names.begin(), names.end(), [&](const char* n) { return name.startsWith(QLatin1String(n)); });
}

QString OptionName(const QString& argument)
{
    return argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
}

} // namespace

QStringList WithoutQtOptions(const QStringList& arguments)
{
    QStringList ours;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (i == 0 || argument == QLatin1String("--") || !argument.startsWith(QLatin1Char('-'))) {
            // After "--" every argument is a package, as for our own parser.
            if (argument == QLatin1String("--") && i > 0) {
                ours += arguments.mid(i);
                break;
            }
            ours.push_back(argument);
            continue;
        }
        const QString name = OptionName(argument);
        if (IsOneOf(name, kWithValue) && i + 1 < arguments.size())
            ++i;  // its value goes with it
        else if (!IsOneOf(name, kFlags) && !StartsWithOneOf(name, kJoinedValue))
            ours.push_back(argument);
    }
    return ours;
}

QString QtOptionWithoutValue(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--"))
            break;
        if (argument.startsWith(QLatin1Char('-')) && IsOneOf(OptionName(argument), kWithValue)) {
            if (i + 1 == arguments.size())
                return argument;
            ++i;
        }
    }
    return {};
}

} // namespace tavro
