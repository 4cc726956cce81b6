#pragma once
// The options Qt reads from the command line itself (-style Fusion,
// -platform xcb, -stylesheet=FILE, ...). The window's own command line is read
// before Qt is started, so that --help and a wrong option need no display;
// these are set aside for that reading and left to QApplication, which
// takes them out of argv when it starts.

#include <QStringList>

namespace tavro {

// `arguments` (the program name first) without Qt's own options and their values.
QStringList WithoutQtOptions(const QStringList& arguments);
// A Qt option that takes a value but ends the command line ("-style"), as
// written; empty when there is none.
QString QtOptionWithoutValue(const QStringList& arguments);

} // namespace tavro
