/*
 * Routes every message box and modal dialog through installable handlers kept in file-level
 * globals. An installed handler answers first; otherwise strict mode reports the request through
 * the failure hook and returns IDCANCEL; otherwise a real QMessageBox or QDialog::exec runs.
 * MakeMessageBox turns a request's type into icon and buttons, and each answer is mapped back to
 * the Windows-style ids. ScopedModalScript installs both handlers and puts the previous pair back
 * in its destructor, so scopes nest.
 */
#include "MessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <cstdio>
#include <memory>

#include "ModalState.h"
#include "StringTable.h"

namespace velto::ui {
namespace {

MessageBoxHandler g_boxHandler;
ModalDialogHandler g_dialogHandler;
bool g_strict = false;
std::function<void(const QString&)> g_onUnscripted;

QString ApplicationTitle() {
  // When the installed table has no text for this id, the Qt application name is the caption
  // instead.
  constexpr UINT kAppTitleId = 57344;
  if (HasString(kAppTitleId)) return LoadString(kAppTitleId);
  return QCoreApplication::applicationName();
}

int RunMessageBox(QWidget* parent, const MessageBoxRequest& request) {
  if (g_boxHandler) return g_boxHandler(request);
  if (g_strict) {
    detail::ReportUnscripted(QStringLiteral("message box \"%1\"").arg(request.text));
    return IDCANCEL;
  }
  // Without a screen (the offscreen or minimal platform) no one sees the box it waits on: its text
  // goes to the standard error as well, so that a run without a display still says what it waits for.
  if (const QString platform = QGuiApplication::platformName();
      platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
    std::fprintf(stderr, "%s: %s\n", request.caption.toLocal8Bit().constData(), request.text.toLocal8Bit().constData());
  std::unique_ptr<QMessageBox> box = MakeMessageBox(parent, request);
  // Ok, Yes and No map to their ids; Cancel and any close without a button fall to the default
  // branch.
  switch (box->exec()) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    default:
      // Closing a Yes/No box by the title bar counts as No, as on Windows where it cannot be
      // closed that way at all.
      return (request.type & 0xFu) == MB_YESNO ? IDNO : IDCANCEL;
  }
}

int ResultOf(const QDialog& dialog) {
  // QDialog::Accepted is 1, the same as IDOK, and done(n) leaves n, so only Rejected (0) needs
  // mapping.
  int r = dialog.result();
  return r == QDialog::Rejected ? IDCANCEL : r;
}

}  // namespace

namespace detail {
bool StrictModals() { return g_strict; }
void ReportUnscripted(const QString& what) {
  QString message = QStringLiteral("unscripted modal: ") + what;
  // Without a hook the report still reaches standard error, so strict mode never stays silent.
  if (g_onUnscripted) {
    g_onUnscripted(message);
  } else {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
  }
}
}  // namespace detail

std::unique_ptr<QMessageBox> MakeMessageBox(QWidget* parent, const MessageBoxRequest& request) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(request.caption);
  box->setText(request.text);
  // The high nibble picks the icon and the low nibble the buttons: MB_YESNO | MB_ICONWARNING is
  // 0x34, so 0x30 gives Warning and 4 gives Yes and No. With no icon bit, Yes/No and Yes/No/Cancel
  // sets get a Question icon and all others a Warning.
  switch (request.type & 0xF0u) {
    case MB_ICONERROR: box->setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box->setIcon(QMessageBox::Question); break;
    case MB_ICONWARNING: box->setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box->setIcon(QMessageBox::Information); break;
    default:
      box->setIcon((request.type & 0xFu) == MB_YESNO || (request.type & 0xFu) == MB_YESNOCANCEL ? QMessageBox::Question
                                                                                                : QMessageBox::Warning);
  }
  switch (request.type & 0xFu) {
    case MB_OKCANCEL: box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MB_YESNO: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MB_YESNOCANCEL: box->setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel); break;
    default: box->setStandardButtons(QMessageBox::Ok);
  }
  return box;
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  std::swap(g_boxHandler, handler);
  return handler;
}

ModalDialogHandler SetModalDialogHandler(ModalDialogHandler handler) {
  std::swap(g_dialogHandler, handler);
  return handler;
}

void SetStrictModals(bool strict, std::function<void(const QString&)> onUnscripted) {
  g_strict = strict;
  g_onUnscripted = std::move(onUnscripted);
}

int AfxMessageBox(const QString& text, UINT type) {
  return RunMessageBox(QApplication::activeWindow(), {text, ApplicationTitle(), type});
}

int AfxMessageBox(UINT textId, UINT type) { return AfxMessageBox(LoadString(textId), type); }

int MessageBoxWithCaption(QWidget* parent, const QString& text, const QString& caption, UINT type) {
  return RunMessageBox(parent, {text, caption, type});
}

int DoModal(QDialog& dialog) {
  if (g_dialogHandler) {
    // Starting from Rejected makes a handler that neither accepts nor rejects end as IDCANCEL.
    dialog.setResult(QDialog::Rejected);
    // The handler may destroy the dialog; the guard then turns null and the call ends as cancelled
    // without touching the dialog.
    QPointer<QDialog> guard(&dialog);
    dialog.show();
    g_dialogHandler(dialog);
    if (!guard) return IDCANCEL;
    int result = ResultOf(dialog);
    dialog.hide();
    return result;
  }
  if (g_strict) {
    detail::ReportUnscripted(QStringLiteral("dialog \"%1\"").arg(dialog.windowTitle()));
    return IDCANCEL;
  }
  dialog.exec();
  return ResultOf(dialog);
}

// Each setter returns the handler it replaced, which is kept here for the destructor.
ScopedModalScript::ScopedModalScript(MessageBoxHandler boxes, ModalDialogHandler dialogs)
    : m_prevBoxes(SetMessageBoxHandler(std::move(boxes))), m_prevDialogs(SetModalDialogHandler(std::move(dialogs))) {}

ScopedModalScript::~ScopedModalScript() {
  SetMessageBoxHandler(std::move(m_prevBoxes));
  SetModalDialogHandler(std::move(m_prevDialogs));
}

}  // namespace velto::ui
