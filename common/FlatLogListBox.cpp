#include "FlatLogListBox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QToolTip>

#include "LogDetailDlg.h"
#include "MessageBox.h"

namespace {

// Where a line keeps the longer text it stands for.
constexpr int kDetailRole = Qt::UserRole;

}  // namespace

CFlatLogListBox::CFlatLogListBox(QWidget* parent) : QListWidget(parent) {
  setFrameShape(QFrame::NoFrame);
  // One pixel on every side is kept for the flat border.
  setViewportMargins(1, 1, 1, 1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
  connect(this, &QListWidget::itemActivated, this, &CFlatLogListBox::OpenLine);
}

QColor CFlatLogListBox::GetBorderColor(bool topLeft) const {
  const QPalette& p = palette();
  switch (m_nTheme) {
    case 0:
    case 1: return topLeft ? p.color(QPalette::Dark) : p.color(QPalette::Light);
    case 2: return QColor(0x7F, 0x9D, 0xB9);  // the blue-grey edge of the 2003 look
    case 3: return QColor(0x7F, 0x9D, 0xB9).darker(110);
    default: return p.color(QPalette::Mid);
  }
}

void CFlatLogListBox::SetPaintTheme(int theme) {
  m_nTheme = theme;
  update();
}

void CFlatLogListBox::AddLine(const QString& line, const QString& detail) {
  auto* item = new QListWidgetItem(line);
  SetDetail(item, detail);
  addItem(item);
  scrollToBottom();
}

QString CFlatLogListBox::Detail(const QListWidgetItem* line) {
  return line ? line->data(kDetailRole).toString() : QString();
}

void CFlatLogListBox::SetDetail(QListWidgetItem* line, const QString& detail) {
  if (line && !detail.isEmpty()) line->setData(kDetailRole, detail);
}

void CFlatLogListBox::OpenLine(QListWidgetItem* line) {
  const QString detail = Detail(line);
  if (detail.isEmpty()) return;
  CLogDetailDlg dlg(m_strDetailCaption, detail, this);
  velto::ui::DoModal(dlg);
}

bool CFlatLogListBox::event(QEvent* event) {
  // Paint events of the list box itself (not of its viewport) draw the frame: the one-pixel
  // ring that the viewport margins leave free.
  if (event->type() != QEvent::Paint) return QListWidget::event(event);
  QPainter painter(this);
  QRect r = rect().adjusted(0, 0, -1, -1);
  painter.setPen(GetBorderColor(true));
  painter.drawLine(r.topLeft(), r.topRight());
  painter.drawLine(r.topLeft(), r.bottomLeft());
  painter.setPen(GetBorderColor(false));
  painter.drawLine(r.bottomLeft(), r.bottomRight());
  painter.drawLine(r.topRight(), r.bottomRight());
  return true;
}

QString CFlatLogListBox::ToolTipAt(const QPoint& viewportPoint) const {
  const QListWidgetItem* line = itemAt(viewportPoint);
  if (line == nullptr) return {};
  const QRect shown = visualItemRect(line);
  // The item's text margins are the style's focus frame margin and one pixel, on each side.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int needs = fontMetrics().horizontalAdvance(line->text()) + 2 * margin;
  // Cut when the text runs past the viewport's right edge (a line scrolled sideways counts too).
  if (shown.left() >= 0 && shown.left() + needs <= viewport()->width()) return {};
  // Broken at blanks into lines of a width that reads well: a tooltip of plain text is as wide as
  // its longest line, and one of rich text wraps into a narrow column.
  const QFontMetrics metrics = fontMetrics();
  QStringList lines;
  QString current;
  for (const QString& word : line->text().split(QLatin1Char(' '))) {
    const QString longer = current.isEmpty() ? word : current + QLatin1Char(' ') + word;
    if (!current.isEmpty() && metrics.horizontalAdvance(longer) > kToolTipWidth) {
      lines << current;
      current = word;
    } else {
      current = longer;
    }
  }
  lines << current;
  return lines.join(QLatin1Char('\n'));
}

bool CFlatLogListBox::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QListWidget::viewportEvent(event);
  const auto* help = static_cast<QHelpEvent*>(event);
  const QString tip = ToolTipAt(help->pos());
  if (tip.isEmpty())
    QToolTip::hideText();
  else
    QToolTip::showText(help->globalPos(), tip, viewport(), visualItemRect(itemAt(help->pos())));
  return true;
}
