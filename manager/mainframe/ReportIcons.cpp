/*
 * Paints the device list's icons at run time into 16 x 16 pixmaps, so no image files are needed:
 * Lamp draws a filled disc, Mark draws a tick or a cross, and ReportIcon hands them out by index.
 */
#include "ReportIcons.h"

#include <QPainter>
#include <QPixmap>
#include <array>

#include "PortRecord.h"

namespace {

// The disc is 10 pixels wide and centred in the 16-pixel square, outlined in a darker shade of its
// own colour.
QPixmap Lamp(QColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(color.darker(160));
  p.setBrush(color);
  p.drawEllipse(QRectF(3, 3, 10, 10));
  return pixmap;
}

QPixmap Mark(bool tick) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // A green tick or a red cross, both drawn with a 2.5-pixel pen.
  p.setPen(QPen(tick ? QColor(0, 150, 0) : QColor(210, 0, 0), 2.5));
  if (tick) {
    p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
  } else {
    p.drawLine(QPointF(4, 4), QPointF(12, 12));
    p.drawLine(QPointF(12, 4), QPointF(4, 12));
  }
  return pixmap;
}

}  // namespace

// Index 0 to 2 are the lamps (dark green, bright green, red), 3 is the tick and 4 the cross; any
// other index, such as -1, gives an empty QIcon.
QIcon ReportIcon(int index) {
  static const std::array<QIcon, 5> icons = {QIcon(Lamp(QColor(0, 100, 0))), QIcon(Lamp(QColor(60, 255, 60))),
                                             QIcon(Lamp(QColor(220, 30, 30))), QIcon(Mark(true)), QIcon(Mark(false))};
  return index >= 0 && index < 5 ? icons[static_cast<size_t>(index)] : QIcon();
}
