/*
 * Keeps the COM-port claims as a 256-bit value in the registry store and serves the ComDB calls
 * from it. A handle is an empty heap ticket recorded in g_open; each call checks its ticket with
 * IsOpen, then either reads the map in a read transaction or changes it through Update, which
 * reads, edits, writes and commits in one write transaction. ReadMap pads a short or missing value
 * to 32 bytes, so every bit from COM 1 to COM 256 can be indexed.
 */
#include "ComDB.h"

#include <mutex>
#include <unordered_set>

#include "RegistryStore.h"

using velto::regstore::HiveId;
using velto::regstore::KeyPath;
using velto::regstore::Transaction;

namespace {

// 256 ports / 8 = 32 bytes of map.
constexpr DWORD kPorts = 256;
constexpr size_t kBytes = kPorts / 8;
const char* const kValueName = "ComDB";

KeyPath ArbiterPath() {
  return KeyPath{HiveId::Machine, {"SYSTEM", "CurrentControlSet", "Control", "COM Name Arbiter"}};
}

// The ticket holds nothing; its address in g_open is what makes a handle valid. g_mutex guards
// g_open.
struct ComDbTicket {};
std::mutex g_mutex;
std::unordered_set<HCOMDB> g_open;

// Null never counts as open; a closed handle is no longer in the set.
bool IsOpen(HCOMDB h) {
  velto::regstore::LeafLock lock(g_mutex);
  return h && g_open.count(h);
}

// The bit map, at least 32 bytes; a longer stored map keeps its extra bytes.
std::vector<BYTE> ReadMap(velto::hive::Key* arbiter) {
  std::vector<BYTE> map;
  if (arbiter)
    if (velto::hive::Value* v = arbiter->FindValue(kValueName)) map = v->data;
  // A missing key or value gives 32 zero bytes: every port free.
  if (map.size() < kBytes) map.resize(kBytes, 0);
  return map;
}

// n must be 1..kPorts; e.g. COM 10 is bit 1 of byte 1.
bool Claimed(const std::vector<BYTE>& map, DWORD n) { return map[(n - 1) / 8] & (1u << ((n - 1) % 8)); }

// Runs change(map) on the stored map inside one write transaction.
template <typename Change>
LONG Update(Change change) {
  // When change returns an error, Update returns before SetValue and Commit.
  Transaction tx(true);
  LONG err = ERROR_SUCCESS;
  velto::hive::Key* arbiter = tx.Create(ArbiterPath(), &err, nullptr);
  // Create makes the arbiter key when absent, so a first claim on a fresh registry works.
  if (!arbiter) return err;
  std::vector<BYTE> map = ReadMap(arbiter);
  LONG r = change(map);
  if (r != ERROR_SUCCESS) return r;
  // Written back at its full length, so bytes past the first 32 are kept.
  arbiter->SetValue(kValueName, 3 /* REG_BINARY */, map);
  tx.MarkDirty(HiveId::Machine);
  return tx.Commit();
}

}  // namespace

LONG ComDBOpen(HCOMDB* comdb) {
  if (!comdb) return ERROR_INVALID_PARAMETER;
  *comdb = HCOMDB_INVALID_HANDLE_VALUE;
  {
    // Only checks that the machine hive opens; on failure its error is returned and no ticket is
    // made.
    Transaction tx(false);
    LONG err = ERROR_SUCCESS;
    if (!tx.Root(HiveId::Machine, &err)) return err;
  }
  HCOMDB h = new ComDbTicket;
  velto::regstore::LeafLock lock(g_mutex);
  g_open.insert(h);
  *comdb = h;
  return ERROR_SUCCESS;
}

LONG ComDBClose(HCOMDB comdb) {
  velto::regstore::LeafLock lock(g_mutex);
  // Erasing under the lock before the delete makes a second close of the same handle return
  // ERROR_INVALID_PARAMETER instead of deleting twice.
  if (!comdb || !g_open.erase(comdb)) return ERROR_INVALID_PARAMETER;
  delete static_cast<ComDbTicket*>(comdb);
  return ERROR_SUCCESS;
}

LONG ComDBGetCurrentPortUsage(HCOMDB comdb, BYTE* buffer, DWORD bufferSize, ULONG reportType, DWORD* maxPortsReported) {
  if (!IsOpen(comdb)) return ERROR_INVALID_PARAMETER;
  if (reportType != CDB_REPORT_BITS && reportType != CDB_REPORT_BYTES) return ERROR_INVALID_PARAMETER;
  // A null buffer is a size query; the map is not read.
  if (!buffer) {
    if (!maxPortsReported) return ERROR_INVALID_PARAMETER;
    *maxPortsReported = kPorts;
    return ERROR_SUCCESS;
  }
  Transaction tx(false);
  LONG err = ERROR_SUCCESS;
  if (!tx.Root(HiveId::Machine, &err)) return err;
  // Find's error is not checked: a missing arbiter key reads as all ports free.
  std::vector<BYTE> map = ReadMap(tx.Find(ArbiterPath(), &err));
  DWORD reported;
  if (reportType == CDB_REPORT_BITS) {
    // E.g. bufferSize 5 copies 5 bytes and reports 40 ports.
    DWORD n = bufferSize < kBytes ? bufferSize : static_cast<DWORD>(kBytes);
    for (DWORD i = 0; i < n; ++i) buffer[i] = map[i];
    reported = n * 8;
  } else {
    // E.g. bufferSize 300 fills 256 bytes.
    reported = bufferSize < kPorts ? bufferSize : kPorts;
    for (DWORD i = 0; i < reported; ++i) buffer[i] = Claimed(map, i + 1) ? 1 : 0;
  }
  if (maxPortsReported) *maxPortsReported = reported;
  return ERROR_SUCCESS;
}

LONG ComDBClaimPort(HCOMDB comdb, DWORD comNumber, BOOL forceClaim, BOOL* forced) {
  if (!IsOpen(comdb) || comNumber < 1 || comNumber > kPorts) return ERROR_INVALID_PARAMETER;
  return Update([&](std::vector<BYTE>& map) -> LONG {
    bool was = Claimed(map, comNumber);
    if (forced) *forced = was ? TRUE : FALSE;
    // *forced is set before this refusal, so the caller learns the number was taken.
    if (was && !forceClaim) return ERROR_SHARING_VIOLATION;
    map[(comNumber - 1) / 8] |= static_cast<BYTE>(1u << ((comNumber - 1) % 8));
    return ERROR_SUCCESS;
  });
}

LONG ComDBReleasePort(HCOMDB comdb, DWORD comNumber) {
  if (!IsOpen(comdb) || comNumber < 1 || comNumber > kPorts) return ERROR_INVALID_PARAMETER;
  return Update([&](std::vector<BYTE>& map) -> LONG {
    // Releasing a free port succeeds and writes the same map again.
    map[(comNumber - 1) / 8] &= static_cast<BYTE>(~(1u << ((comNumber - 1) % 8)));
    return ERROR_SUCCESS;
  });
}

LONG ComDBClaimNextFreePort(HCOMDB comdb, DWORD* comNumber) {
  if (!IsOpen(comdb) || !comNumber) return ERROR_INVALID_PARAMETER;
  return Update([&](std::vector<BYTE>& map) -> LONG {
    // Lowest first: with 1, 2 and 4 claimed, 3 is taken.
    for (DWORD n = 1; n <= kPorts; ++n) {
      if (!Claimed(map, n)) {
        map[(n - 1) / 8] |= static_cast<BYTE>(1u << ((n - 1) % 8));
        *comNumber = n;
        return ERROR_SUCCESS;
      }
    }
    // Returned through change, so a full map is not written.
    return ERROR_NO_MORE_ITEMS;
  });
}
