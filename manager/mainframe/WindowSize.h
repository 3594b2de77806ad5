// The main window's size as the user left it, kept in the profile
// (HKEY_CURRENT_USER\Software\Quintaro\Varessa\Window: "Width", "Height", "Maximized").
// Window thread.
#pragma once

struct WindowSize {
  int width = 0;
  int height = 0;
  bool maximized = false;
};

// False when no usable size was saved (first start, or values out of reason).
bool ReadWindowSize(WindowSize& out);
bool WriteWindowSize(const WindowSize& size);
