/*
 * Sets up the library's shared state at load and tears it down at unload. InitInstance resets the
 * flags and callbacks, reads the keepalive override, runs CloseWaitingLinks after each socket
 * event, and creates the socket window once. ExitInstance closes the listener and every link, and
 * frees the keepalive before the window goes.
 */
#include "OmbrelisApp.h"

#include "LinkTable.h"

#include <cstdlib>

COmbrelisApp::COmbrelisApp() { InitInstance(); }

COmbrelisApp::~COmbrelisApp() { ExitInstance(); }

BOOL COmbrelisApp::InitInstance() {
  g_bNoDelay = 1;
  g_bRawMode = 0;
  g_bKeepAliveTimer = 0;
  g_bListening = 0;
  g_pfnConnected = nullptr;
  g_pfnClosed = nullptr;
  g_pfnError = nullptr;
  g_pfnConfigData = nullptr;
  g_pfnData = nullptr;
  g_pfnSwitchChanged = nullptr;
  // Tests shorten the keepalive period; it is read once, at load.
  if (const char* ms = std::getenv("OMBRELIS_KEEPALIVE_MS")) {
    char* end = nullptr;
    const long value = std::strtol(ms, &end, 10);
    // Only whole decimal text in 1..0x7FFFFFFF counts: "250ms" stops at 'm', so the default stays.
    if (end != ms && *end == '\0' && value > 0 && value <= 0x7FFFFFFF) g_nKeepAliveMs = static_cast<int>(value);
  }
  g_pfnAfterSocketEvent = &CloseWaitingLinks;
  // A repeated InitInstance makes no second socket window.
  if (!m_pSocketInit) {
    m_pSocketInit = std::make_unique<CZuSocketInit>();
    CreateSocketWindow();
  }
  return TRUE;
}

int COmbrelisApp::ExitInstance() {
  try {
    g_listenSocket.Close();
    g_bListening = 0;
    CloseAllConnect();
    FreeKeepAliveTimer();
    if (m_pSocketInit) {
      DestroySocketWindow();
      m_pSocketInit.reset();
    }
  } catch (...) {}
  // Outside the try, so the hook is cleared even when teardown throws.
  g_pfnAfterSocketEvent = nullptr;
  return 0;
}

// Built after the library's state (priorities 900 and 1000), so destroyed before it.
COmbrelisApp theApp __attribute__((init_priority(2000)));
