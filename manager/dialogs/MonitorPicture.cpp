/*
 * Draws the 96 by 32 status picture: three boxes at x 1, 41 and 81, joined by dotted lanes in the
 * gaps between them, at y 11 for sending and y 21 for receiving.
 */
#include "MonitorPicture.h"

#include <QPainter>

QPixmap MonitorStatusPicture(bool sentToManager, bool sentToDevice, bool received) {
  QPixmap pixmap(96, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor box(70, 90, 130);
  p.setPen(box.darker(140));
  p.setBrush(QColor(200, 215, 240));
  p.drawRect(QRectF(1, 6, 14, 20));   // application
  p.drawRect(QRectF(41, 4, 14, 24));  // manager
  p.drawRect(QRectF(81, 6, 14, 20));  // device
  auto lane = [&](double y, double x0, double x1, bool lit, QColor on) {
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawLine(QPointF(x0, y), QPointF(x1, y));
    p.setPen(Qt::NoPen);
    p.setBrush(lit ? on : QColor(190, 190, 190));
    // Dots start 4 pixels into the lane and repeat every 7 pixels while x < x1 - 2, so the lane
    // from 16 to 40 gets dots at 20, 27 and 34.
    for (double x = x0 + 4; x < x1 - 2; x += 7) p.drawEllipse(QPointF(x, y), 2.2, 2.2);
  };
  const QColor send(230, 120, 0), receive(0, 170, 60);
  lane(11, 16, 40, sentToManager, send);
  lane(11, 56, 80, sentToDevice, send);
  // A single received flag lights both receiving lanes.
  lane(21, 16, 40, received, receive);
  lane(21, 56, 80, received, receive);
  return pixmap;
}
