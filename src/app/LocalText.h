#pragma once
// Texts between the engine (the system's local 8-bit encoding, as the
// language file and file names come) and Qt.

#include <QFile>
#include <QString>

#include <string>

namespace tavro {

inline QString FromLocal(const std::string& text)
{
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string PathToLocal(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

} // namespace tavro
