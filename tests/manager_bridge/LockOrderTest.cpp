// The manager's lock order check, as debug builds run it: a port's lock taken under the table
// lock and kept after the table is let go still counts for what its holder takes next.
#include <gtest/gtest.h>

#include <mutex>

#include "LockOrder.h"

namespace {

TEST(LockOrderDeathTest, APortLockKeptPastTheTableLockStillRanks) {
#ifdef NDEBUG
  GTEST_SKIP() << "the lock order is checked in debug builds";
#else
  std::mutex table, pass, delivery, object;
  {
    RankedUniqueLock<std::mutex> kept;
    {
      RankedLock found(table, LockRank::PortTable);
      kept = RankedUniqueLock(pass, LockRank::PortPass);
    }
    RankedLock inner(object, LockRank::PortObject);  // later ranks go on as before
  }
  // Everything let go in any order: a new pass starts afresh.
  {
    RankedLock found(table, LockRank::PortTable);
    RankedUniqueLock<std::mutex> kept(delivery, LockRank::PortDelivery);
  }
  EXPECT_DEATH(
      {
        RankedUniqueLock<std::mutex> kept(pass, LockRank::PortPass);
        RankedLock again(table, LockRank::PortTable);
      },
      "lock order violated");
  EXPECT_DEATH(
      {
        RankedUniqueLock<std::mutex> kept(delivery, LockRank::PortDelivery);
        RankedUniqueLock<std::mutex> pass2(pass, LockRank::PortPass);
      },
      "lock order violated");
#endif
}

}  // namespace
