// The monitor page's status picture: the application, the manager and the device joined by a
// sending lane (top) and a receiving lane (bottom), whose dots light up for the traffic of the
// last tick. Window thread (a pixmap).
#pragma once

#include <QPixmap>

QPixmap MonitorStatusPicture(bool sentToManager, bool sentToDevice, bool received);
