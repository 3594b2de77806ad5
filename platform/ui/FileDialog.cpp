/*
 * Shows open or save file dialogs unless a test has installed a handler, which then answers in
 * place of the user. In strict mode with no handler, the request is reported as unscripted and
 * comes back empty, like a cancel.
 */
#include "FileDialog.h"

#include <QFileDialog>

#include "ModalState.h"

namespace velto::ui {
namespace {
FileDialogHandler g_fileHandler;
}

// Swapping leaves the new handler installed and hands back the one before it, so a caller can
// restore it later.
FileDialogHandler SetFileDialogHandler(FileDialogHandler handler) {
  std::swap(g_fileHandler, handler);
  return handler;
}

QString GetFileName(QWidget* parent, const FileDialogRequest& request) {
  if (g_fileHandler) return g_fileHandler(request);
  if (detail::StrictModals()) {
    detail::ReportUnscripted(QStringLiteral("file dialog (%1)").arg(request.filter));
    return {};
  }
  QFileDialog dialog(parent);
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  if (!request.filter.isEmpty()) dialog.setNameFilter(request.filter);
  if (!request.defaultExtension.isEmpty()) dialog.setDefaultSuffix(request.defaultExtension);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

}  // namespace velto::ui
