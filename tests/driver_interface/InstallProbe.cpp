// Calls one installation function of Pivenna from its own program folder and prints the result,
// as the manager and the driver installer do from theirs.
#include <cstdio>
#include <cstring>

#include "Pivenna.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "install") == 0) {
    std::printf("result=%d\n", InstallVirtualComDriver());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "uninstall") == 0) {
    std::printf("result=%d\n", UninstallDriver());
    return 0;
  }
  std::fprintf(stderr, "usage: %s install|uninstall\n", argv[0]);
  return 2;
}
