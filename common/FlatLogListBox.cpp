#include "FlatLogListBox.h"

#include <QEvent>
#include <QPainter>
#include <QPalette>

CFlatLogListBox::CFlatLogListBox(QWidget* parent) : QListWidget(parent) {
  setFrameShape(QFrame::NoFrame);
  // One pixel on every side is kept for the flat border.
  setViewportMargins(1, 1, 1, 1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSortingEnabled(false);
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

void CFlatLogListBox::AddLine(const QString& line) {
  addItem(line);
  scrollToBottom();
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
