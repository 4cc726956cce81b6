/*
 * Resolves the configured icon path and gathers the images of that file into one QIcon, which
 * stays null when no path is set or nothing decodes.
 */
#include "app/ConfigIcon.h"

#include <QFile>
#include <QImageReader>

namespace tavro {

QIcon LoadConfigIcon(const CIni& language, const std::filesystem::path& languageFile)
{
    QIcon icon;
    const std::string value = language.ReadValue("Config", "IDC_ICON");
    if (value.empty())
        return icon;
    std::filesystem::path file(value);
    if (file.is_relative())
        file = languageFile.parent_path() / file;
    QImageReader reader(QFile::decodeName(QByteArray::fromStdString(file.string())));
    // Reads before it jumps, so a file with a single image still contributes that image.
    do {
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

} // namespace tavro
