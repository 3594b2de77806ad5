/*
 * Creates the widgets of the shared send-and-receive form as children of the view and records them
 * in DataFormControls for the caller to wire. It lays them out in a grid set on the view: the send
 * field, counters and receive field run down column 0, and the button column sits beside them in
 * column 1. SetUpHexField gives a hex field the shared display settings.
 */
#include "DataForm.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "HexEdit.h"

QGridLayout* BuildDataForm(QWidget* view, DataFormControls& c, bool txFirst) {
  c.send = new CHexEdit(view);
  c.receive = new CHexEdit(view);
  // Received bytes are only shown, never typed.
  c.receive->SetReadOnly(true);
  c.rx = new QLabel(QStringLiteral("0"), view);
  c.tx = new QLabel(QStringLiteral("0"), view);
  c.rx->setMinimumWidth(80);
  c.tx->setMinimumWidth(80);
  c.autoSend = new QCheckBox(QStringLiteral("Auto Send"), view);
  c.interval = new QLineEdit(view);
  c.interval->setMaximumWidth(70);
  c.handleSend = new QPushButton(QStringLiteral("Handle Send"), view);
  c.clearCount = new QPushButton(QStringLiteral("Clear Count"), view);
  c.clearData = new QPushButton(QStringLiteral("Clear Data"), view);
  c.stopDisplay = new QCheckBox(QStringLiteral("Stop Displaying"), view);

  auto* grid = new QGridLayout(view);
  grid->addWidget(new QLabel(QStringLiteral("Send Data:"), view), 0, 0);
  grid->addWidget(c.send, 1, 0);
  auto* counters = new QHBoxLayout;
  // txFirst swaps the counter pairs. The UDP view reads TX then RX with the stretch between them;
  // the others read RX then TX with 20 pixels between and the stretch after.
  const std::pair<const char*, QLabel*> first = txFirst ? std::pair{"TX:", c.tx} : std::pair{"RX:", c.rx};
  const std::pair<const char*, QLabel*> second = txFirst ? std::pair{"RX:", c.rx} : std::pair{"TX:", c.tx};
  counters->addWidget(new QLabel(QString::fromLatin1(first.first), view));
  counters->addWidget(first.second);
  if (txFirst)
    counters->addStretch(1);
  else
    counters->addSpacing(20);
  counters->addWidget(new QLabel(QString::fromLatin1(second.first), view));
  counters->addWidget(second.second);
  if (!txFirst) counters->addStretch(1);
  grid->addLayout(counters, 2, 0);
  grid->addWidget(new QLabel(QStringLiteral("Receive Data:"), view), 3, 0);
  grid->addWidget(c.receive, 4, 0);
  auto* side = new QVBoxLayout;
  side->addWidget(c.autoSend);
  auto* interval = new QHBoxLayout;
  interval->addWidget(new QLabel(QStringLiteral("Interval:"), view));
  interval->addWidget(c.interval);
  interval->addWidget(new QLabel(QStringLiteral("ms"), view));
  side->addLayout(interval);
  side->addWidget(c.handleSend);
  side->addSpacing(12);
  side->addWidget(c.clearCount);
  side->addWidget(c.clearData);
  side->addWidget(c.stopDisplay);
  side->addStretch(1);
  // The button column spans all five form rows.
  grid->addLayout(side, 0, 1, 5, 1);
  // Extra height is shared 1 to 2 between the send and receive fields.
  grid->setRowStretch(1, 1);
  grid->setRowStretch(4, 2);
  grid->setColumnStretch(0, 1);
  return grid;
}

void SetUpHexField(CHexEdit* edit) {
  edit->SetBytesPerRow(16);
  edit->SetOptions(true, true, true, false);
  edit->SetAddressBase(0);
}
