// The COM-port database: the 32-byte bit map, claims with and without force, and claims from
// several processes at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "ComDB.h"
#include "Registry.h"
#include "TempRoot.h"

namespace {

// Every case works under the root that TempRootTest sets up, and the claims below assume no port
// is taken when a case begins.
class ComDbTest : public TempRootTest {};

TEST_F(ComDbTest, BitMapClaimsAndReleases) {
  HCOMDB db = HCOMDB_INVALID_HANDLE_VALUE;
  ASSERT_EQ(ComDBOpen(&db), ERROR_SUCCESS);
  BOOL forced = TRUE;
  // forced starts out TRUE so the test can see the call clear it when the port was free.
  ASSERT_EQ(ComDBClaimPort(db, 1, FALSE, &forced), ERROR_SUCCESS);
  EXPECT_FALSE(forced);
  ASSERT_EQ(ComDBClaimPort(db, 9, FALSE, nullptr), ERROR_SUCCESS);
  ASSERT_EQ(ComDBClaimPort(db, 256, FALSE, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(ComDBClaimPort(db, 9, FALSE, &forced), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ComDBClaimPort(db, 9, TRUE, &forced), ERROR_SUCCESS);
  EXPECT_TRUE(forced);
  // Port numbers run from 1 to 256, so 0 and 257 are rejected even when force is asked for.
  for (DWORD bad : {0u, 257u}) EXPECT_EQ(ComDBClaimPort(db, bad, TRUE, nullptr), ERROR_INVALID_PARAMETER);

  BYTE bits[32] = {};
  DWORD reported = 0;
  // In bit mode, port n sits in byte (n-1)/8 at bit (n-1)%8. For example, COM256 gives byte 31,
  // bit 7, which is 0x80. reported is the number of ports the map covers, 256.
  ASSERT_EQ(ComDBGetCurrentPortUsage(db, bits, sizeof bits, CDB_REPORT_BITS, &reported), ERROR_SUCCESS);
  EXPECT_EQ(reported, 256u);
  EXPECT_EQ(bits[0], 0x01);   // COM1: bit 0 of byte 0
  EXPECT_EQ(bits[1], 0x01);   // COM9: bit 0 of byte 1
  EXPECT_EQ(bits[31], 0x80);  // COM256: bit 7 of byte 31
  BYTE bytes[256] = {};
  // Byte mode gives one byte per port at index n-1, so COM1, COM9 and COM256 are bytes 0, 8 and
  // 255.
  ASSERT_EQ(ComDBGetCurrentPortUsage(db, bytes, sizeof bytes, CDB_REPORT_BYTES, &reported), ERROR_SUCCESS);
  EXPECT_EQ(bytes[0] + bytes[8] + bytes[255], 3);
  EXPECT_EQ(bytes[1], 0);
  // A null buffer of size 0 still succeeds and reports the 256-port size, which lets a caller size
  // its buffer first.
  ASSERT_EQ(ComDBGetCurrentPortUsage(db, nullptr, 0, CDB_REPORT_BITS, &reported), ERROR_SUCCESS);
  EXPECT_EQ(reported, 256u);

  ASSERT_EQ(ComDBReleasePort(db, 9), ERROR_SUCCESS);
  ASSERT_EQ(ComDBGetCurrentPortUsage(db, bits, sizeof bits, CDB_REPORT_BITS, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(bits[1], 0x00);
  DWORD next = 0;
  // The lowest free number is handed out: 1 is taken and 2 is free, so 2 comes back even though 9
  // was just released.
  ASSERT_EQ(ComDBClaimNextFreePort(db, &next), ERROR_SUCCESS);
  EXPECT_EQ(next, 2u);
  ASSERT_EQ(ComDBClose(db), ERROR_SUCCESS);
  EXPECT_EQ(ComDBClaimPort(db, 3, FALSE, nullptr), ERROR_INVALID_PARAMETER);  // closed handle

  // The map is the registry value people can look at.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  DWORD type = 0, size = sizeof bits;
  ASSERT_EQ(RegQueryValueEx(k, "ComDB", nullptr, &type, bits, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, REG_BINARY);
  EXPECT_EQ(size, 32u);
  // The stored value holds COM1 and the COM2 claimed above, so byte 0 is 0x01 | 0x02 = 0x03.
  EXPECT_EQ(bits[0], 0x03);
  RegCloseKey(k);
}

// Four children each open their own handle and claim ten ports, and every number goes through the
// pipe to the parent.
TEST_F(ComDbTest, ProcessesClaimingAtOnceNeverGetTheSameNumber) {
  constexpr int kProcesses = 4, kEach = 10;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t child = fork();
    // The child leaves with _exit so its forked copy of the test runs no gtest or fixture
    // teardown.
    if (child == 0) {
      close(fds[0]);
      HCOMDB db;
      if (ComDBOpen(&db) != ERROR_SUCCESS) _exit(1);
      for (int i = 0; i < kEach; ++i) {
        DWORD n = 0;
        if (ComDBClaimNextFreePort(db, &n) != ERROR_SUCCESS) _exit(1);
        if (write(fds[1], &n, sizeof n) != sizeof n) _exit(1);
      }
      _exit(0);
    }
    children.push_back(child);
  }
  // The parent closes its write end, so read returns 0 once every child has closed its copy.
  close(fds[1]);
  std::set<DWORD> got;
  DWORD n;
  int count = 0;
  while (read(fds[0], &n, sizeof n) == sizeof n) {
    got.insert(n);
    ++count;
  }
  close(fds[0]);
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(count, kProcesses * kEach);
  EXPECT_EQ(got.size(), static_cast<size_t>(kProcesses * kEach));
  // Forty distinct numbers whose largest is 40 means exactly 1 to 40 were handed out, with none
  // given twice.
  EXPECT_EQ(*got.rbegin(), static_cast<DWORD>(kProcesses * kEach));
}

}  // namespace
