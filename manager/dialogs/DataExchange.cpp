/*
 * Reads unsigned numbers from edit boxes and checks their ranges. Each refusal shows a warning,
 * focuses the box, selects its text so the user can type again, and returns FALSE.
 */
#include "DataExchange.h"

#include <QLineEdit>

#include "MessageBox.h"

BOOL DDX_TextUnsigned(QLineEdit* edit, DWORD& value) {
  const QString text = edit->text().trimmed();
  // After trimming only digits are allowed, so "-5", "+5" and "1 2" are refused, and so is an
  // empty box.
  bool ok = !text.isEmpty();
  for (QChar c : text) ok = ok && c.isDigit();
  const qulonglong n = ok ? text.toULongLong(&ok) : 0;
  // A value above 4294967295 would not fit a DWORD, so "4294967296" is refused.
  if (!ok || n > 0xFFFFFFFFull) {
    velto::ui::AfxMessageBox(QStringLiteral("Please enter an unsigned integer."), MB_OK | MB_ICONWARNING);
    edit->setFocus();
    edit->selectAll();
    return FALSE;
  }
  value = static_cast<DWORD>(n);
  return TRUE;
}

namespace {

BOOL Refuse(QLineEdit* edit, const QString& message) {
  velto::ui::AfxMessageBox(message, MB_OK | MB_ICONWARNING);
  if (edit) {
    edit->setFocus();
    edit->selectAll();
  }
  return FALSE;
}

}  // namespace

BOOL DDV_MinMaxUnsigned(QLineEdit* edit, DWORD value, DWORD low, DWORD high) {
  if (value >= low && value <= high) return TRUE;
  return Refuse(edit, QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high));
}

QString PortNumberMessage(const QString& fieldName) {
  return QStringLiteral("%1 must be a port number between 1 and 65535.").arg(fieldName);
}

BOOL DDV_PortNumber(QLineEdit* edit, DWORD value, const QString& fieldName) {
  // The range ends are inclusive: 0 and 65536 are refused, 1 and 65535 are taken.
  if (value >= 1 && value <= 65535) return TRUE;
  return Refuse(edit, PortNumberMessage(fieldName));
}
