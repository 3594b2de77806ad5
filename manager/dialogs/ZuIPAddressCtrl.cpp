#include "ZuIPAddressCtrl.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

#include "SocketAddress.h"

CZuIPAddressCtrl::CZuIPAddressCtrl(QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (size_t i = 0; i < m_fields.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("field%1").arg(i));
    field->setValidator(new QIntValidator(0, 255, field));
    field->setMaxLength(3);
    field->setAlignment(Qt::AlignCenter);
    field->setFixedWidth(34);
    m_fields[i] = field;
    layout->addWidget(field);
    if (i < 3) layout->addWidget(new QLabel(QStringLiteral("."), this));
    // A full field or a typed dot moves on to the next field, as the system control does.
    if (i < 3) {
      connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
        if (text.endsWith('.')) {
          m_fields[i]->setText(text.left(text.size() - 1));
          m_fields[i + 1]->setFocus();
          m_fields[i + 1]->selectAll();
        } else if (text.size() == 3) {
          m_fields[i + 1]->setFocus();
          m_fields[i + 1]->selectAll();
        }
      });
    }
  }
  layout->addStretch();
}

int CZuIPAddressCtrl::GetAddress(BYTE& f0, BYTE& f1, BYTE& f2, BYTE& f3) const {
  BYTE* out[4] = {&f0, &f1, &f2, &f3};
  int filled = 0;
  for (size_t i = 0; i < 4; ++i) {
    QString text = m_fields[i]->text();
    *out[i] = static_cast<BYTE>(std::min(255u, text.toUInt()));
    if (!text.isEmpty()) ++filled;
  }
  return filled;
}

DWORD CZuIPAddressCtrl::GetValue() const {
  BYTE b[4];
  GetAddress(b[0], b[1], b[2], b[3]);
  return (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
}

int CZuIPAddressCtrl::GetAddress(char* buffer, int length) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  CSocketAddress address(GetValue(), 0);
  address.CopyAddressString(buffer, length);
  return filled;
}

int CZuIPAddressCtrl::GetAddress(CSocketAddress& address) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  address.SetAddress(GetValue());
  return filled;
}

int CZuIPAddressCtrl::GetAddress(QString& text) const {
  BYTE b[4];
  int filled = GetAddress(b[0], b[1], b[2], b[3]);
  CSocketAddress address(GetValue(), 0);
  address.GetAddressString(text);
  return filled;
}

void CZuIPAddressCtrl::SetAddress(BYTE f0, BYTE f1, BYTE f2, BYTE f3) {
  const BYTE b[4] = {f0, f1, f2, f3};
  for (size_t i = 0; i < 4; ++i) m_fields[i]->setText(QString::number(b[i]));
}

void CZuIPAddressCtrl::SetAddress(const CSocketAddress& address) {
  DWORD v = address.GetAddress();
  SetAddress(BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v));
}

void CZuIPAddressCtrl::SetAddress(const QString& text) {
  CSocketAddress address;
  address.SetFromString(text);
  SetAddress(address);
}

void CZuIPAddressCtrl::ClearAddress() {
  for (QLineEdit* f : m_fields) f->clear();
}
