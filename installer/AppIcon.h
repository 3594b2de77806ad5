// Icon 128 of Drevlin: a serial connector on a blue tile, drawn at the sizes a window and a
// message box ask for. Window thread.
#pragma once

#include <QIcon>

QIcon LoadDrevlinIcon();
