#include "DataExchange.h"

#include <QLineEdit>

#include "MessageBox.h"

BOOL DDX_TextUnsigned(QLineEdit* edit, DWORD& value) {
  const QString text = edit->text().trimmed();
  bool ok = !text.isEmpty();
  for (QChar c : text) ok = ok && c.isDigit();
  const qulonglong n = ok ? text.toULongLong(&ok) : 0;
  if (!ok || n > 0xFFFFFFFFull) {
    velto::ui::AfxMessageBox(QStringLiteral("Please enter an unsigned integer."), MB_OK | MB_ICONWARNING);
    edit->setFocus();
    edit->selectAll();
    return FALSE;
  }
  value = static_cast<DWORD>(n);
  return TRUE;
}

BOOL DDV_MinMaxUnsigned(QLineEdit* edit, DWORD value, DWORD low, DWORD high) {
  if (value >= low && value <= high) return TRUE;
  velto::ui::AfxMessageBox(QStringLiteral("Please enter an integer between %1 and %2.").arg(low).arg(high),
                           MB_OK | MB_ICONWARNING);
  if (edit) {
    edit->setFocus();
    edit->selectAll();
  }
  return FALSE;
}
