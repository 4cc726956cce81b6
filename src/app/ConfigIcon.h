#pragma once
// The icon the language file's [Config] IDC_ICON names, every image of the
// file; a relative path is taken from the language file's directory, where
// the icon ships with it, whatever the current directory is. Null when there
// is none that loads.

#include "lang/Ini.h"

#include <QIcon>

#include <filesystem>

namespace tavro {

QIcon LoadConfigIcon(const CIni& language, const std::filesystem::path& languageFile);

} // namespace tavro
