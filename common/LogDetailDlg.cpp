#include "LogDetailDlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

CLogDetailDlg::CLogDetailDlg(const QString& caption, const QString& text, QWidget* parent) : QDialog(parent) {
  setWindowTitle(caption);
  m_text = new QPlainTextEdit(this);
  m_text->setObjectName(QStringLiteral("detail"));
  m_text->setReadOnly(true);
  // Wrapped, a long line stays readable without a sideways scroll bar; the dialog is wide enough
  // for most notes to stand on one line.
  m_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  m_text->setPlainText(text);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_text, 1);
  layout->addWidget(buttons);
  resize(960, 520);
}
