// Delay compensation with the real libTovrasca from the program folder of the build.
#include "BridgeFakes.h"
#include "DelayCompensation.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The four values TovrascaGetState writes out: whether the hook is installed, its window, its
// delay, and a running count of calls.
struct HookState {
  int installed = 0;
  void* window = nullptr;
  uint32_t delay = 0;
  uint32_t calls = 0;
};

class DelayTest : public ::testing::Test {
 protected:
  // The hook window is the fixture's own int, so State can compare addresses. Cancelling first
  // means each test starts with no hook and an empty driver record.
  void SetUp() override {
    InstallFakes();
    const char* bin = std::getenv("VELTO_BIN_DIR");
    if (bin == nullptr || *bin == '\0') bin = VELTO_BIN_DIR_DEFAULT;
    path = std::string(bin) + "/libTovrasca.so";
    SetTovrascaPath(path);
    SetDelayHookWindow(&window);
    CancelDelayCompensation();
    World().readExtend.clear();
  }
  void TearDown() override { CancelDelayCompensation(); }
  HookState State() {
    // RTLD_NOLOAD returns a handle only if the library is already loaded. Otherwise the all-zero
    // state is returned. dlclose drops only the reference taken here.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    HookState s;
    if (lib == nullptr) return s;
    auto get = reinterpret_cast<void (*)(int*, void**, uint32_t*, uint32_t*)>(dlsym(lib, "TovrascaGetState"));
    get(&s.installed, &s.window, &s.delay, &s.calls);
    dlclose(lib);
    return s;
  }
  std::string path;
  int window = 0;
};

TEST_F(DelayTest, ModeTwoInstallsOnceThenOnlyChangesTheDelay) {
  // The call count keeps growing across tests in the process, so only the difference is checked.
  const uint32_t before = State().calls;
  EXPECT_EQ(ApplyDelayCompensation(2, 100), 1);
  EXPECT_EQ(ApplyDelayCompensation(2, 200), 1);
  HookState s = State();
  EXPECT_EQ(s.installed, 1);
  EXPECT_EQ(s.window, &window);
  EXPECT_EQ(s.delay, 200u);
  EXPECT_EQ(s.calls - before, 3u);  // enable, delay 100, delay 200
  // Mode 2 sets the driver's read extension to 0 on each apply.
  EXPECT_EQ(World().readExtend, (std::vector<DWORD>{0, 0}));
  EXPECT_EQ(g_bDelayHookActive, 1);
}

TEST_F(DelayTest, ModeOneRemovesTheHookBeforeSettingTheDriver) {
  ApplyDelayCompensation(2, 100);
  ApplyDelayCompensation(1, 50);
  HookState s = State();
  // Switching to mode 1 uninstalls the hook and resets its delay to 0.
  EXPECT_EQ(s.installed, 0);
  EXPECT_EQ(s.delay, 0u);
  EXPECT_EQ(World().readExtend.back(), 50u);
  EXPECT_EQ(g_bDelayHookActive, 0);
}

TEST_F(DelayTest, ZeroMillisecondsIsOffAndUnknownModesDoNothing) {
  ApplyDelayCompensation(2, 100);
  // A delay of 0 in mode 2 removes the hook instead of installing it.
  ApplyDelayCompensation(2, 0);
  EXPECT_EQ(State().installed, 0);
  World().readExtend.clear();
  ApplyDelayCompensation(1, 0);
  EXPECT_EQ(World().readExtend, std::vector<DWORD>{0});
  World().readExtend.clear();
  // An unknown mode touches neither the driver nor the hook.
  ApplyDelayCompensation(5, 300);
  EXPECT_TRUE(World().readExtend.empty());
  EXPECT_EQ(State().installed, 0);
}

TEST_F(DelayTest, MissingLibraryLeavesTheHookInactive) {
  // The library cannot be loaded, yet the call still reports 1 and sets the driver to 0. The real
  // path is restored at the end for later tests.
  SetTovrascaPath(path + ".absent");
  EXPECT_EQ(ApplyDelayCompensation(2, 100), 1);
  EXPECT_EQ(g_bDelayHookActive, 0);
  EXPECT_EQ(World().readExtend, std::vector<DWORD>{0});
  SetTovrascaPath(path);
}

}  // namespace
