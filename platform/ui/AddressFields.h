// CAddressFields: four fields of 0..255 typed as users type an IPv4 address anywhere: '.' or a
// full field goes on to the next field, a digit replaces a lone 0, Backspace in an empty field and
// the arrows at a field's edge go to the field beside it, and a value over 255 is refused with a
// message and set to 255. The address controls of the manager and of the test tools build on it.
// Window thread only.
#pragma once

#include <QWidget>
#include <array>

#include "WinTypes.h"

class QLineEdit;

class CAddressFields : public QWidget {
  Q_OBJECT

 public:
  explicit CAddressFields(QWidget* parent = nullptr);

  QLineEdit* Field(int index) const { return m_fields[static_cast<size_t>(index)]; }

  // The four values, first field first (an empty field reads as 0, a field over 255 as 255), and
  // the number of fields that hold a value (0 to 4).
  int ReadFields(std::array<BYTE, 4>& values) const;
  void WriteFields(const std::array<BYTE, 4>& values);
  void ClearFields();

  // The text of the message that refuses a typed value over 255.
  static QString OverRangeMessage(int typed);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OnEdited(size_t index);
  void GoTo(size_t index, bool atEnd);

  std::array<QLineEdit*, 4> m_fields{};
  // The field that a full field has just moved on to: the '.' typed next only confirms the move.
  size_t m_nMovedOnTo = 4;
};
