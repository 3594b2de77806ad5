// The five 16 x 16 icons of the device list (lamps, tick, cross), drawn once. Window thread.
#pragma once

#include <QIcon>

QIcon ReportIcon(int index);
