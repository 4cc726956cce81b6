#pragma once
// The window's ways of asking the user, as the window uses them unless a test
// puts its own in their place: a message box, and the file dialog that
// chooses a package.

#include "common/RunUi.h"

#include <QString>

#include <functional>

class QWidget;

namespace tavro {

// Shows a message and waits for the user; for a question, true for Yes.
using MessagePresenter =
    std::function<bool(const QString& text, const QString& caption, MessageIcon icon, bool question)>;
// Asks for a package file; the empty text when the user cancels.
using BrowsePresenter = std::function<QString()>;

MessagePresenter MessageBoxPresenter(QWidget& parent);
BrowsePresenter PackageFileDialog(QWidget& parent);

} // namespace tavro
