// The library's application object: its initialisation runs when the library is loaded (on the
// loading thread, which becomes the library's window thread) and its end when it is unloaded.
#pragma once

#include "ZuAsyncSocket.h"

#include <memory>

class COmbrelisApp {
 public:
  COmbrelisApp();
  ~COmbrelisApp();

  BOOL InitInstance();
  int ExitInstance();

 private:
  std::unique_ptr<CZuSocketInit> m_pSocketInit;
};
