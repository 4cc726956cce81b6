// Writes the application icon in every size it is drawn in, as PNG files for
// the desktop entry: tavro-update-<size>.png in the given directory.

#include "res/Resources.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavro-draw-icons DIRECTORY\n");
        return 2;
    }
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    if (!directory.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "tavro-draw-icons: cannot create %s\n", argv[1]);
        return 1;
    }
    for (int size : tavro::AppIconSizes()) {
        const QString file = directory.filePath(QStringLiteral("tavro-update-%1.png").arg(size));
        if (!tavro::DrawAppIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "tavro-draw-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
