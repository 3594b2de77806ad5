// The link library as the window tests see it: its model catalogue knows model 7 as "VT-2000" and
// nothing else, the rest is the real library. Test thread.
#pragma once

#include <string>

#include "BridgeOps.h"

inline LinkOps LinkOpsWithModelSeven() {
  LinkOps links = RealLinkOps();
  links.GetModelName = [](int model, std::string& name) {
    if (model != 7) return false;
    name = "VT-2000";
    return true;
  };
  return links;
}
