// The "Delay Compensate..." command: the dialog over the main window, filled from and stored to the
// application's [General] setting. Window thread.
#pragma once

#include "DelayCompensateDlg.h"

class QWidget;

// The application's current setting.
DelayCompensateSetting AppDelaySetting();
// Into the application's members, then [General] saved.
void StoreAppDelaySetting(const DelayCompensateSetting& setting);

// The command handler: runs the dialog over the main window.
void OnDelayCompensate(QWidget* parent);
