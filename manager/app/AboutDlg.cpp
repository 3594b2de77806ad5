/*
 * Builds a fixed About dialog. It shows the application's window icon at 32×32, or a standard
 * computer icon when none is set, to the left of two text lines, with an OK button below that
 * accepts the dialog.
 */
#include "AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle("About");
  auto* icon = new QLabel(this);
  QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_ComputerIcon);
  icon->setPixmap(appIcon.pixmap(32, 32));
  auto* version = new QLabel("Quintaro Version 7.0", this);
  auto* line = new QLabel("Virtual serial ports for Velto device servers", this);
  auto* text = new QVBoxLayout;
  text->addWidget(version);
  text->addWidget(line);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(text, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  // Passing this makes it the dialog's top layout; the icon-and-text row and the buttons are
  // stacked into it here.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
}
