/*
 * Draws the application icon in code instead of loading an image. DrawIcon paints one square
 * pixmap on a 32-unit grid scaled to the size asked for, and LoadDrevlinIcon adds it at 16, 32 and
 * 48 pixels so Qt picks the nearest.
 */
#include "AppIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

QPixmap DrawIcon(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are on a 32-by-32 grid: at 16 pixels the factor is 0.5, so the tile at
  // (1,1) with side 30 lands at (0.5,0.5) with side 15.
  p.scale(size / 32.0, size / 32.0);
  QLinearGradient tile(0, 0, 0, 32);
  tile.setColorAt(0, QColor(0x3d, 0x95, 0xff));
  tile.setColorAt(1, QColor(0x00, 0x54, 0xe3));
  p.setPen(QPen(QColor(0x00, 0x2f, 0x8a), 1));
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
  // The D-shaped shell of a nine-pin connector, pins in two rows.
  QPainterPath shell;
  shell.moveTo(5, 10);
  shell.lineTo(27, 10);
  shell.lineTo(24, 22);
  shell.lineTo(8, 22);
  shell.closeSubpath();
  p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
  p.setBrush(QColor(0xe8, 0xe8, 0xe8));
  p.drawPath(shell);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x20, 0x20, 0x20));
  for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(8.5 + i * 3.75, 14), 1.2, 1.2);
  for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(10.4 + i * 3.75, 18.5), 1.2, 1.2);
  return pixmap;
}

}  // namespace

QIcon LoadDrevlinIcon() {
  QIcon icon;
  for (int size : {16, 32, 48}) icon.addPixmap(DrawIcon(size));
  return icon;
}
