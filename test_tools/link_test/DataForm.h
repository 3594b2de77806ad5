// The form that the data, switch and UDP views share: a send field, the RX and TX counters, a
// receive field, and on the right Auto Send, the interval, Handle Send, Clear Count, Clear Data
// and Stop Displaying. Builds the widgets into a grid; the views wire them. Window thread only.
#pragma once

class QCheckBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;
class CHexEdit;

struct DataFormControls {
  CHexEdit* send = nullptr;
  CHexEdit* receive = nullptr;
  QLabel* rx = nullptr;
  QLabel* tx = nullptr;
  QCheckBox* autoSend = nullptr;
  QLineEdit* interval = nullptr;
  QPushButton* handleSend = nullptr;
  QPushButton* clearCount = nullptr;
  QPushButton* clearData = nullptr;
  QCheckBox* stopDisplay = nullptr;
};

// The grid holds the form in rows 0..4; rows from 5 on are the caller's. txFirst puts "TX:"
// on the left (the UDP view) instead of "RX:".
QGridLayout* BuildDataForm(QWidget* view, DataFormControls& controls, bool txFirst);

// 16 bytes a row with address, hex and character columns, narrow addresses from 0.
void SetUpHexField(CHexEdit* edit);
