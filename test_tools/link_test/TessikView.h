// CTessikView: the lower view of the link test tool for the 32-line switch I/O model: the
// send-and-receive half (auto-sending on timer 100) and below it 16 input lamps (lines 1..16) and
// 16 output switches (lines 17..32). A click on a switch sets that output line of the device; the
// pictures follow the values the link library reports. Window thread only.
#pragma once

#include <QLabel>

#include "LinkDataView.h"

// One line's picture; output lines report clicks.
class CSwitchLamp : public QLabel {
  Q_OBJECT

 public:
  CSwitchLamp(int line, QWidget* parent);
  int Line() const { return m_nLine; }
  // The picture drawn now: 1 on, 0 off, 3 not reported.
  int Shown() const { return m_nShown; }
  void Show(int state);

 signals:
  void clicked(int line);

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int m_nLine;
  int m_nShown = 0;
};

class CTessikView : public CLinkDataView {
  Q_OBJECT

 public:
  static constexpr int kLines = 32;
  static constexpr int kInputs = 16;

  explicit CTessikView(QWidget* parent = nullptr);
  void OnInitialUpdate() override;
  // Reads and draws all 32 lines of the shown link.
  void OnActivateView(bool activate) override;
  // Reads and draws all 32 lines of the shown link (with none, every line is unknown).
  void ReadAllLines();
  // Re-reads and redraws one line (1..32); other lines draw nothing.
  void RefreshSwitch(int line);
  // Toggles an output line (17..32) of the shown link.
  void ToggleOutput(int line);
  void OnSwitchClicked(UINT id);
  CSwitchLamp* Lamp(int line) const { return line >= 1 && line <= kLines ? m_lamps[line - 1] : nullptr; }

  int m_nSwitchValue[kLines] = {};

 private:
  void Draw(int line);
  CSwitchLamp* m_lamps[kLines] = {};
};
