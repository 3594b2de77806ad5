// Message boxes and modal dialogs of every windowed program go through this service, so that tests
// can answer them without a modal loop. Window thread only.
//
// In normal runs a message box is a QMessageBox and a dialog runs QDialog::exec(). A test installs
// handlers (ScopedModalScript): then no modal loop runs at all; the handler sees the request and
// answers. With strict mode on (tests), a box or dialog that no handler answers calls the failure
// hook (a test's ADD_FAILURE) and returns IDCANCEL at once, so an unexpected box never hangs a run.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "WinTypes.h"

class QDialog;
class QMessageBox;
class QWidget;

// Button sets, icons and answers keep their Windows values; callers compare with them.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace velto::ui {

struct MessageBoxRequest {
  QString text;
  QString caption;  // the application title unless the caller named one
  UINT type = MB_OK;
};

// Answers a message box: returns IDOK, IDCANCEL, IDYES or IDNO.
using MessageBoxHandler = std::function<int(const MessageBoxRequest&)>;

// Plays the user of a modal dialog. The dialog is shown (not modal) while the handler runs, so
// its widgets are laid out and can be grabbed. The handler fills fields and clicks buttons, or
// calls accept()/reject()/done(); the dialog's result() afterwards is the result of DoModal.
// A handler that leaves the dialog open ends it as cancelled.
using ModalDialogHandler = std::function<void(QDialog&)>;

// Installs a handler and returns the one before it (null when none).
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);
ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler);

// Strict mode: an unanswered box or dialog calls the failure hook and returns IDCANCEL.
void SetStrictModals(bool strict, std::function<void(const QString& what)> onUnscripted = {});

// A box with the application title (string 57344 when the table has it, else the Qt application
// name) as caption, parented to the active window.
int AfxMessageBox(const QString& text, UINT type = MB_OK);
int AfxMessageBox(UINT textId, UINT type = MB_OK);
// A box with a caption of the caller's choice.
int MessageBoxWithCaption(QWidget* parent, const QString& text, const QString& caption, UINT type = MB_OK);

// The box that a request shows when no script answers it (icon and buttons from the type), not
// yet run. Tests grab it to show what the user would see.
std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const MessageBoxRequest& request);

// Runs the dialog modally (or hands it to the script). Result: IDOK when accepted, IDCANCEL when
// rejected or closed; a dialog that ends with done(n) for another n gives n.
int DoModal(QDialog& dialog);

// Installs both handlers for one scope and restores the previous ones when it ends. Typical test:
//   velto::ui::ScopedModalScript script([](auto& box) { return IDYES; },
//                                       [](QDialog& d) { ... d.accept(); });
class ScopedModalScript {
 public:
  explicit ScopedModalScript(MessageBoxHandler boxes, ModalDialogHandler dialogs = {});
  ~ScopedModalScript();
  ScopedModalScript(const ScopedModalScript&) = delete;
  ScopedModalScript& operator=(const ScopedModalScript&) = delete;

 private:
  MessageBoxHandler m_prevBoxes;
  ModalDialogHandler m_prevDialogs;
};

}  // namespace velto::ui
