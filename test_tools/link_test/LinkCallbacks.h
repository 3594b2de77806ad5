// The six link callbacks of the link test tool, registered with SetCallback by the frame. They
// run on the window thread (Ombrelis fires them there) and reach the frame as the main window;
// while there is no frame they do nothing.
#pragma once

#include "WinTypes.h"

void OnConnectBuilt(int id);
void OnConnectBreak(int id);
void OnSocketError(int id, int error);
void OnConfigDataReceived(int id, const BYTE* block, int length);
void OnDataReceived(int id, int channel, const BYTE* data, int length);
void OnSwitchChanged(int id, int line, int value);
