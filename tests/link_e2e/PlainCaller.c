/* A plain C caller of the link library, without any Qt application: ReceiveData alone waits for
 * and dispatches the library's socket events. The program plays the device server itself, on
 * 127.0.0.1. Exit status 0 when every check held; each failed check prints one line. */
#include "Ombrelis.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int g_failures = 0;
static int g_connected = 0;
static int g_closed = 0;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++g_failures;                                                            \
    }                                                                          \
  } while (0)

static void OnConnected(int id) { g_connected = id; }
static void OnClosed(int id) { g_closed = id; }

static long NowMs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

static void SendBytes(int fd, const BYTE* bytes, size_t n) {
  while (n > 0) {
    const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes += sent;
    n -= (size_t)sent;
  }
}

int main(void) {
  /* The device server: a listening socket the library dials. */
  const int server = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in sa;
  memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (bind(server, (struct sockaddr*)&sa, sizeof sa) != 0 || listen(server, 4) != 0 ||
      getsockname(server, (struct sockaddr*)&sa, &len) != 0) {
    perror("device server");
    return 2;
  }
  const int port = ntohs(sa.sin_port);

  CHECK(SetCallback(OnConnected, OnClosed, NULL, NULL, NULL, NULL) == 1);
  CHECK(OpenConnect("127.0.0.1", port, NULL, 0) == 1);
  /* The kernel completes the connection; nothing of the library has run yet. */
  const int device = accept(server, NULL, NULL);
  CHECK(device >= 0);
  const int id = 1; /* the first link of the process */

  /* Nothing sent: the whole time-out is waited, and the connection's events are handled. */
  BYTE buffer[64];
  long start = NowMs();
  CHECK(ReceiveData(id, buffer, 4, 300) == 0);
  CHECK(NowMs() - start >= 290);
  CHECK(g_connected == 0);

  /* The device identifies and sends 4 bytes of channel 2, then 6 of channel 3. */
  static const BYTE announce[] = {0xFA, 0x01, 0x02, 0xFA, 0x02, 0x00, 0x11, 0x22, 0x33, 0x44, 0x5A, 0xFA, 0xFF};
  static const BYTE data[] = {0xFA, 0x01, 0x02, 'a', 'b', 'c', 'd', 0xFA, 0x01, 0x03, 'e', 'f', 'g', 'h', 'i', 'j'};
  SendBytes(device, announce, sizeof announce);
  SendBytes(device, data, sizeof data);
  start = NowMs();
  CHECK(ReceiveData(id, buffer, 10, 5000) == 10);
  CHECK(memcmp(buffer, "abcdefghij", 10) == 0);
  CHECK(NowMs() - start < 4000);
  CHECK(g_connected == id);
  CHECK(GetCOM(id) == 3);

  /* What is held comes at once with a time-out of 0; a short wait gives what came. */
  static const BYTE more[] = {'k', 'l', 'm'};
  SendBytes(device, more, sizeof more);
  CHECK(ReceiveData(id, buffer, 10, 1000) == 3);
  CHECK(memcmp(buffer, "klm", 3) == 0);

  /* The device goes: the waiting call ends with 0 once the link is closed. */
  close(device);
  start = NowMs();
  while (NowMs() - start < 5000 && g_closed == 0) CHECK(ReceiveData(id, buffer, 1, 200) == 0);
  CloseAllConnect();
  CHECK(g_closed == id);
  close(server);
  if (g_failures == 0) printf("plain C caller: all checks held\n");
  return g_failures == 0 ? 0 : 1;
}
