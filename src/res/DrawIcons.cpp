// Writes the application icon in every size it is drawn in, as PNG files for
// the desktop entry (tavro-update-<size>.png) and as one Windows icon file
// holding every size (tavro-update.ico, for the program's resources), in the
// given directory.

#include "res/Resources.h"

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QSaveFile>
#include <QGuiApplication>

#include <cstdio>
#include <vector>

namespace {

// An .ico file whose images are PNG streams, as Windows reads them since
// Vista: a directory of 16-byte entries, then the images.
QByteArray IconFile(const std::vector<std::pair<int, QByteArray>>& images)
{
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * quint32(images.size());
    for (const auto& [size, png] : images) {
        const auto side = quint8(size >= 256 ? 0 : size); // 0 stands for 256
        out << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(png.size())
            << offset;
        offset += quint32(png.size());
    }
    for (const auto& image : images)
        out.writeRawData(image.second.constData(), int(image.second.size()));
    return file;
}

} // namespace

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
    std::vector<std::pair<int, QByteArray>> images;
    for (int size : tavro::AppIconSizes()) {
        QByteArray png;
        QBuffer buffer(&png);
        const QString file = directory.filePath(QStringLiteral("tavro-update-%1.png").arg(size));
        QSaveFile out(file);
        if (!buffer.open(QIODevice::WriteOnly) || !tavro::DrawAppIcon(size).save(&buffer, "PNG") ||
            !out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.commit()) {
            std::fprintf(stderr, "tavro-draw-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
        images.emplace_back(size, png);
    }
    const QString ico = directory.filePath(QStringLiteral("tavro-update.ico"));
    QSaveFile out(ico);
    const QByteArray bytes = IconFile(images);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit()) {
        std::fprintf(stderr, "tavro-draw-icons: cannot write %s\n", qPrintable(ico));
        return 1;
    }
    return 0;
}
