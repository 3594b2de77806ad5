// Reads a pty's line through termios2, which holds any rate an application set (BOTHER and
// c_ospeed), not only the classic speed table. Apart from LineSettings.cpp: the kernel's termios2
// header and glibc's <termios.h> cannot meet in one file.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace velto::driverhost {

bool ReadPtyTermios2(int fd, std::uint32_t* baud, unsigned* cflag) {
  termios2 t{};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  *baud = t.c_ospeed;
  *cflag = t.c_cflag;
  return true;
}

}  // namespace velto::driverhost
