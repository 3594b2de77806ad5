/*
 * Shows the switch I/O lines of the link selected in the connection list and lets the user toggle
 * its outputs. Each of the 32 lines has a CSwitchLamp whose picture is painted in code.
 * m_nSwitchValue holds the last values read through GetSwitchValue, and Draw maps each value to a
 * picture. A click on an output lamp arrives as a line number and becomes id 1015 + line;
 * OnSwitchClicked turns it back into a line for ToggleOutput. ToggleOutput writes the inverse
 * value with SetSwitchValue and then re-reads the line.
 */
#include "TessikView.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include "GorvaneView.h"
#include "MainFrame.h"
#include "Ombrelis.h"
#include "Resource.h"

namespace {

// The value a line carries when the device has not reported it, used also as the picture state for
// unknown.
constexpr int kNotReported = 3;

// The shown link: the one auto send runs for, else the selected row.
int SelectedLink() {
  CMainFrame* frame = GetMainFrame();
  // Returns 0 when there is no frame or no list yet, and reads and writes then go to link 0.
  return frame && frame->m_pListView ? frame->m_pListView->GetSelectedConnect() : 0;
}

// Input lamp 24 x 28: lit red, dark, or grey with a question mark when not reported.
QPixmap InputPicture(int state) {
  QPixmap pixmap(24, 28);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QRadialGradient glow(12, 12, 11);
  // State 1 is bright red, state 0 dark red and any other value grey; the centre is lightened to
  // 160 % when lit and to 120 % otherwise.
  const QColor core = state == 1 ? QColor(255, 70, 50) : state == 0 ? QColor(90, 20, 20) : QColor(170, 170, 170);
  glow.setColorAt(0, core.lighter(state == 1 ? 160 : 120));
  glow.setColorAt(1, core);
  p.setPen(QPen(QColor(60, 60, 60), 1.5));
  p.setBrush(glow);
  p.drawEllipse(QRectF(1.5, 1.5, 21, 21));
  if (state == kNotReported) {
    p.setPen(Qt::black);
    p.drawText(QRectF(1.5, 1.5, 21, 21), Qt::AlignCenter, QStringLiteral("?"));
  }
  return pixmap;
}

// Output rocker 37 x 83 (on: upper lamp green) or 36 x 83 (off: lower lamp red); grey when not
// reported.
QPixmap OutputPicture(int state) {
  // The off rocker is one pixel narrower; every shape is placed from the width, so both variants
  // stay centred.
  QPixmap pixmap(state == 0 ? 36 : 37, 83);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(50, 50, 50), 1.5));
  p.setBrush(QColor(200, 200, 200));
  p.drawRoundedRect(QRectF(2, 2, pixmap.width() - 4, 79), 5, 5);
  const QColor upper = state == 1 ? QColor(40, 220, 60) : QColor(40, 70, 40);
  const QColor lower = state == 0 ? QColor(240, 50, 40) : QColor(70, 35, 35);
  const bool unknown = state == kNotReported;
  p.setBrush(unknown ? QColor(150, 150, 150) : upper);
  p.drawEllipse(QRectF(pixmap.width() / 2.0 - 9, 10, 18, 18));
  p.setBrush(unknown ? QColor(150, 150, 150) : lower);
  p.drawEllipse(QRectF(pixmap.width() / 2.0 - 9, 55, 18, 18));
  p.setBrush(QColor(120, 120, 120));
  // The grey lever is drawn 4 pixels higher when the state is on (y 32) than otherwise (y 36).
  p.drawRect(QRectF(pixmap.width() / 2.0 - 6, state == 1 ? 32 : 36, 12, 14));
  return pixmap;
}

}  // namespace

CSwitchLamp::CSwitchLamp(int line, QWidget* parent) : QLabel(parent), m_nLine(line) {
  setAlignment(Qt::AlignCenter);
  setToolTip(QStringLiteral("%1 %2")
                 .arg(line <= CTessikView::kInputs ? QStringLiteral("Input") : QStringLiteral("Output"))
                 .arg(line));
  // Every lamp starts with the off picture until its line is read.
  Show(0);
}

void CSwitchLamp::Show(int state) {
  m_nShown = state;
  setPixmap(m_nLine <= CTessikView::kInputs ? InputPicture(state) : OutputPicture(state));
}

void CSwitchLamp::mousePressEvent(QMouseEvent* event) {
  // Input lamps ignore clicks; output switches report them.
  if (m_nLine > CTessikView::kInputs && event->button() == Qt::LeftButton) emit clicked(m_nLine);
  // Passed on to QLabel so the default press handling still runs.
  QLabel::mousePressEvent(event);
}

CTessikView::CTessikView(QWidget* parent) : CLinkDataView(TIMER_SWITCH_AUTO_SEND, parent) {
  setObjectName(QStringLiteral("CTessikView"));
  auto* inputs = new QGroupBox(QStringLiteral("Input"), this);
  auto* outputs = new QGroupBox(QStringLiteral("Output"), this);
  auto* inGrid = new QGridLayout(inputs);
  auto* outGrid = new QGridLayout(outputs);
  for (int line = 1; line <= kLines; ++line) {
    auto* lamp = new CSwitchLamp(line, line <= kInputs ? inputs : outputs);
    m_lamps[line - 1] = lamp;
    const int index = (line - 1) % kInputs;
    auto* caption = new QLabel(QString::number(line), lamp->parentWidget());
    caption->setAlignment(Qt::AlignCenter);
    QGridLayout* grid = line <= kInputs ? inGrid : outGrid;
    grid->addWidget(lamp, (index / 8) * 2, index % 8);
    grid->addWidget(caption, (index / 8) * 2 + 1, index % 8);
    if (line > kInputs)
      connect(lamp, &CSwitchLamp::clicked, this, [this](int l) { OnSwitchClicked(static_cast<UINT>(1015 + l)); });
  }
  // Inputs and outputs side by side, so that the view fits the frame's 800 x 700 window.
  auto* lines = new QHBoxLayout;
  lines->addWidget(inputs, 0, Qt::AlignTop);
  lines->addWidget(outputs, 0, Qt::AlignTop);
  lines->addStretch(1);
  inGrid->setSpacing(2);
  outGrid->setSpacing(2);
  // The lamp groups go into the base view's layout at row 5, spanning both columns.
  m_pLayout->addLayout(lines, 5, 0, 1, 2);
}

void CTessikView::OnInitialUpdate() {
  // Registers with the frame before the base update runs.
  if (CMainFrame* frame = GetMainFrame()) frame->m_pTessikView = this;
  CLinkDataView::OnInitialUpdate();
}

void CTessikView::Draw(int line) {
  // Any nonzero value other than 3 draws as on, for example 2.
  const int value = m_nSwitchValue[line - 1];
  // A line the device has not reported (3) is shown as unknown, neither on nor off.
  m_lamps[line - 1]->Show(value == kNotReported ? kNotReported : value != 0 ? 1 : 0);
}

void CTessikView::OnActivateView(bool activate) {
  if (activate) ReadAllLines();
  CLinkDataView::OnActivateView(activate);
}

void CTessikView::ReadAllLines() {
  // All 32 values are read before any of them is drawn.
  for (int line = 1; line <= kLines; ++line) m_nSwitchValue[line - 1] = GetSwitchValue(SelectedLink(), line);
  for (int line = 1; line <= kLines; ++line) Draw(line);
}

void CTessikView::RefreshSwitch(int line) {
  if (line < 1 || line > kLines) return;
  m_nSwitchValue[line - 1] = GetSwitchValue(SelectedLink(), line);
  Draw(line);
}

void CTessikView::ToggleOutput(int line) {
  if (line <= kInputs || line > kLines) return;
  // Only 0 turns into 1; 1, 3 or any other value turns into 0.
  const int value = m_nSwitchValue[line - 1] == 0 ? 1 : 0;
  // The stored value changes only when the write succeeds. RefreshSwitch then re-reads the line,
  // so the picture shows what the library reports rather than the value just written.
  if (SetSwitchValue(SelectedLink(), line, value)) {
    m_nSwitchValue[line - 1] = value;
    RefreshSwitch(line);
  }
}

void CTessikView::OnSwitchClicked(UINT id) {
  if (id >= 1032 && id <= 1047) ToggleOutput(static_cast<int>(id) - 1015);
}
