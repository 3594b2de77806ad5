#include "PasswordForm.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

void LayOutPasswordForm(QDialog* dialog, QFormLayout* form, std::function<void()> onOk) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName("IDOK");
  buttons->button(QDialogButtonBox::Cancel)->setObjectName("IDCANCEL");
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, std::move(onOk));
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(form);
  layout->addWidget(buttons);
  FitWidthToTitle(dialog);
}

void FitWidthToTitle(QDialog* dialog) {
  // The window manager writes the title in a bold face of about this size, beside its icon and
  // buttons; a dialog narrower than that cuts its own title ("Setting System Pass...").
  QFont font = dialog->font();
  font.setBold(true);
  const int title = QFontMetrics(font).horizontalAdvance(dialog->windowTitle());
  constexpr int kFrameButtons = 150;
  dialog->setMinimumWidth(std::max(dialog->minimumWidth(), title + kFrameButtons));
}
