/*
 * Builds a dotted address entry of four digit-only line edits separated by dot labels, each field
 * at most three characters long. An event filter on the fields moves focus on a typed dot, on
 * Backspace or Left at a field's start and on Right at its end, while OnEdited warns about values
 * above 255 and moves on after a third digit. ReadFields, WriteFields and ClearFields move whole
 * addresses in and out as four bytes.
 */
#include "AddressFields.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "MessageBox.h"

CAddressFields::CAddressFields(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  // Wide enough for four digits plus padding, and never under 34 pixels, so three centered digits
  // fit in any font.
  const int width = std::max(34, fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 8);
  for (size_t i = 0; i < m_fields.size(); ++i) {
    if (i > 0) layout->addWidget(new QLabel(QStringLiteral("."), this));
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("field%1").arg(i));
    // Digits only: '.' never reaches the text, the key filter takes it.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,3}")), field));
    field->setMaxLength(3);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(width);
    field->installEventFilter(this);
    // textEdited fires only on user edits, so the setText calls in OnEdited and WriteFields do not
    // re-enter OnEdited.
    connect(field, &QLineEdit::textEdited, this, [this, i] { OnEdited(i); });
    m_fields[i] = field;
    layout->addWidget(field);
  }
  layout->addStretch(1);
}

QString CAddressFields::OverRangeMessage(int typed) {
  return QStringLiteral("%1 is not a valid address field: a field holds 0 to 255, so it is set to 255.").arg(typed);
}

void CAddressFields::GoTo(size_t index, bool atEnd) {
  QLineEdit* field = m_fields[index];
  field->setFocus();
  if (atEnd)
    field->setCursorPosition(static_cast<int>(field->text().size()));
  else
    field->selectAll();
}

void CAddressFields::OnEdited(size_t index) {
  QLineEdit* field = m_fields[index];
  // An empty field reads as 0; the length limit stops a fourth digit, so the largest value seen
  // here is 999.
  const int value = field->text().toInt();
  if (value > 255) {
    velto::ui::AfxMessageBox(OverRangeMessage(value), MB_OK | MB_ICONWARNING);
    field->setText(QStringLiteral("255"));
    field->setFocus();
    field->selectAll();
    return;
  }
  if (field->text().size() == 3 && index + 1 < m_fields.size()) {
    GoTo(index + 1, false);
    // Remembers the auto-advance so that a dot typed next in the new field is swallowed rather
    // than skipping that field too.
    m_nMovedOnTo = index + 1;
  }
}

bool CAddressFields::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
  const auto at = std::find(m_fields.begin(), m_fields.end(), watched);
  if (at == m_fields.end()) return QWidget::eventFilter(watched, event);
  const auto index = static_cast<size_t>(at - m_fields.begin());
  QLineEdit* field = *at;
  const auto* key = static_cast<QKeyEvent*>(event);
  const bool hasNext = index + 1 < m_fields.size();
  const bool atStart = field->cursorPosition() == 0 && !field->hasSelectedText();
  const bool atEnd = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
  const bool movedOnHere = m_nMovedOnTo == index;
  // Every key press clears the mark, with the field count as its no-field value, so it lasts for
  // one key only.
  m_nMovedOnTo = m_fields.size();
  if (key->text() == QLatin1String(".")) {
    // A dot ends a field that holds a value; in an empty field, or right after a full field moved
    // on to this one, it is taken and ignored.
    if (hasNext && !movedOnHere && !field->text().isEmpty()) GoTo(index + 1, false);
    return true;
  }
  if ((key->key() == Qt::Key_Backspace && atStart) || (key->key() == Qt::Key_Left && atStart)) {
    if (index > 0) GoTo(index - 1, true);
    // In the first field nothing moves and the key is passed on to the field.
    return index > 0;
  }
  if (key->key() == Qt::Key_Right && atEnd && hasNext) {
    m_fields[index + 1]->setFocus();
    m_fields[index + 1]->setCursorPosition(0);
    return true;
  }
  // The preset 0 of a field gives way to the first digit typed after it.
  if (key->text().size() == 1 && key->text()[0].isDigit() && field->text() == QLatin1String("0") &&
      !field->hasSelectedText() && !field->isReadOnly())
    field->clear();
  return QWidget::eventFilter(watched, event);
}

int CAddressFields::ReadFields(std::array<BYTE, 4>& values) const {
  int filled = 0;
  for (size_t i = 0; i < m_fields.size(); ++i) {
    const QString text = m_fields[i]->text().trimmed();
    // Text such as 999 is capped at 255 and empty text gives 0; only fields with text count toward
    // the result, so 4 means all were filled.
    values[i] = static_cast<BYTE>(std::min(255u, text.toUInt()));
    if (!text.isEmpty()) ++filled;
  }
  return filled;
}

void CAddressFields::WriteFields(const std::array<BYTE, 4>& values) {
  for (size_t i = 0; i < m_fields.size(); ++i) m_fields[i]->setText(QString::number(values[i]));
}

void CAddressFields::ClearFields() {
  for (QLineEdit* field : m_fields) field->clear();
}
