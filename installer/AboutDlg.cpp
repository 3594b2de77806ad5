/*
 * Builds the About box in its constructor: a 32-pixel icon beside the version line, then an OK
 * button that accepts the dialog. Every widget and layout hangs off the dialog, so Qt frees them
 * with it.
 */
#include "AboutDlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppIcon.h"

#ifndef DREVLIN_VERSION
// A build without DREVLIN_VERSION shows 1.0; the value is joined into the label text as a string
// literal.
#define DREVLIN_VERSION "1.0"
#endif

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  auto* icon = new QLabel(this);
  icon->setPixmap(LoadDrevlinIcon().pixmap(32, 32));
  auto* version = new QLabel(QStringLiteral("Drevlin Version " DREVLIN_VERSION), this);
  version->setObjectName(QStringLiteral("version"));
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(8);
  top->addWidget(version, 1, Qt::AlignVCenter);
  top->addSpacing(32);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("IDOK"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->addLayout(top);
  layout->addWidget(buttons);
}
