// Open and save file dialogs through a scriptable service, as the message boxes (MessageBox.h).
// Window thread only.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace velto::ui {

struct FileDialogRequest {
  bool save = false;         // false: open an existing file
  QString filter;            // Qt filter text, e.g. "Config (*.rkc *.ini)"
  QString defaultExtension;  // without the dot; empty for none
  bool confirmOverwrite = false;
};

// Returns the chosen path, or an empty text when the user cancelled.
using FileDialogHandler = std::function<QString(const FileDialogRequest&)>;

FileDialogHandler SetFileDialogHandler(FileDialogHandler handler);

// The chosen path, or an empty text on cancel. Unscripted in strict mode: failure hook, empty.
QString GetFileName(QWidget* parent, const FileDialogRequest& request);

}  // namespace velto::ui
