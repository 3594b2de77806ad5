// The user-interface services under every window: scripted and unscripted modal boxes, window
// timers by id, posting from another thread.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QtTest/QTest>
#include <thread>

#include "MessageBox.h"
#include "PostMessage.h"
#include "StringTable.h"
#include "WindowTimers.h"

namespace {

// ScopedModalScript routes each message box to its first callback and each dialog to its second,
// so neither blocks in a modal loop. The box callback's return value becomes AfxMessageBox's
// result: here IDNO, whatever the request's MB_YESNO offers.
TEST(UiServices, ScriptedBoxesAndDialogsRunNoModalLoop) {
  std::vector<velto::ui::MessageBoxRequest> seen;
  velto::ui::ScopedModalScript script(
      [&](const velto::ui::MessageBoxRequest& r) {
        seen.push_back(r);
        return IDNO;
      },
      [](QDialog& d) { d.done(IDYES); });
  // The numeric form takes a string id, and the request shows the text found for 131 and the
  // caption the service added.
  EXPECT_EQ(velto::ui::AfxMessageBox(131, MB_YESNO), IDNO);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Virtual COM Driver not installed, install it now?");
  EXPECT_EQ(seen[0].caption, "Varessa");
  EXPECT_EQ(seen[0].type, MB_YESNO);

  QDialog dialog;
  EXPECT_EQ(velto::ui::DoModal(dialog), IDYES);
  // done() ends the dialog inside DoModal, so it is hidden again by the time DoModal returns its
  // code.
  EXPECT_FALSE(dialog.isVisible());
}

// A dialog the script leaves open comes back as IDCANCEL, and accept() maps to IDOK; the same
// dialog object serves both scopes.
TEST(UiServices, ADialogLeftOpenOrRejectedEndsCancelled) {
  QDialog dialog;
  {
    velto::ui::ScopedModalScript script(nullptr, [](QDialog&) {});
    EXPECT_EQ(velto::ui::DoModal(dialog), IDCANCEL);
  }
  {
    velto::ui::ScopedModalScript script(nullptr, [](QDialog& d) { d.accept(); });
    EXPECT_EQ(velto::ui::DoModal(dialog), IDOK);
  }
}

// No script is active here, so strict mode reports each box and each dialog to the hook and
// returns IDCANCEL at once. The report carries the box text or the dialog's window title, which is
// why the title is set.
TEST(UiServices, AnUnscriptedBoxInStrictModeFailsAtOnceInsteadOfHanging) {
  QStringList reported;
  velto::ui::SetStrictModals(true, [&](const QString& what) { reported << what; });
  QDialog dialog;
  dialog.setWindowTitle("Login");
  EXPECT_EQ(velto::ui::AfxMessageBox(QStringLiteral("unexpected"), MB_YESNO), IDCANCEL);
  EXPECT_EQ(velto::ui::DoModal(dialog), IDCANCEL);
  // Back to the suite's own hook, which fails the test.
  velto::ui::SetStrictModals(true, [](const QString& what) { ADD_FAILURE() << what.toStdString(); });
  // The checks run only after the hook is restored, because the local hook writes to `reported`,
  // which dies with this test.
  ASSERT_EQ(reported.size(), 2);
  EXPECT_TRUE(reported[0].contains("unexpected"));
  EXPECT_TRUE(reported[1].contains("Login"));
}

// WindowTimers arms timers on owner under caller-chosen ids and calls back with the id; SetTimer
// returns that id, 0 included.
TEST(UiServices, WindowTimersByIdKeepTheirIdsAndReplaceTheirPeriod) {
  QObject owner;
  std::vector<UINT> ticks;
  velto::ui::WindowTimers timers(&owner, [&](UINT id) { ticks.push_back(id); });
  EXPECT_EQ(timers.SetTimer(0, 10), 0u);
  EXPECT_EQ(timers.SetTimer(3000, 1103), 3000u);
  EXPECT_EQ(timers.SetTimer(3000, 20), 3000u);  // re-arming replaces the period
  EXPECT_EQ(timers.Interval(3000), 20);
  EXPECT_EQ(timers.SetTimer(1000, 30000), 1000u);
  // Timer 1000 runs at 30000 ms and cannot fire within the 2000 ms wait, and 3000 at 20 ms is
  // expected to tick first.
  QTRY_VERIFY_WITH_TIMEOUT(!ticks.empty(), 2000);
  EXPECT_EQ(ticks.front(), 3000u);
  // KillTimer reports true only while the id is active, and afterwards the id reports no interval
  // (-1).
  EXPECT_TRUE(timers.KillTimer(3000));
  EXPECT_FALSE(timers.KillTimer(3000));
  EXPECT_FALSE(timers.IsActive(3000));
  EXPECT_EQ(timers.Interval(3000), -1);
  ticks.clear();
  // FireNow runs the callback for an active id before it returns and refuses an id that was
  // killed.
  EXPECT_TRUE(timers.FireNow(1000));
  EXPECT_FALSE(timers.FireNow(3000));
  EXPECT_EQ(ticks, std::vector<UINT>({1000u}));
}

// The poster thread returns at once, and the call runs later on the thread that pumps the window's
// events.
TEST(UiServices, PostedCallsRunLaterOnTheWindowThreadAndDieWithTheirWindow) {
  auto* window = new QObject;
  std::thread::id ranOn;
  int runs = 0;
  std::thread poster([&] {
    velto::ui::PostToWindow(window, [&] {
      ranOn = std::this_thread::get_id();
      ++runs;
    });
  });
  poster.join();
  // Nothing has run yet even though the poster has joined, because nothing has pumped the queue.
  EXPECT_EQ(runs, 0);
  QTRY_COMPARE_WITH_TIMEOUT(runs, 1, 2000);
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // The window is deleted before events are processed, so the queued call is dropped and runs
  // stays 1.
  velto::ui::PostToWindow(window, [&] { ++runs; });
  delete window;
  QApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

}  // namespace
