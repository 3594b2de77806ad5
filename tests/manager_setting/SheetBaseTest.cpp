// CZuPropertySheet and CZuPropertyPage: the extra buttons and their geometry, the button handler,
// and pages that get their widgets only when their tab is first shown.
#include <QLabel>
#include <QVBoxLayout>

#include "SettingFixture.h"
#include "SettingSheet.h"
#include "ZuPropertySheet.h"

using namespace setting_test;

namespace {

// RecordingPage counts LoadData calls and records every sheet-button index passed to it, so the
// tests can see when a page loaded and whether a press reached it. Its only widgets come from
// CreateControls, which is why an empty children() list shows that a page has not been built.
class RecordingPage : public CZuPropertyPage {
 public:
  explicit RecordingPage(const QString& caption) : CZuPropertyPage(999, caption, QSize(200, 120)) {}
  void LoadData() override { ++loads; }
  void OnSheetButton(int index) override { buttons.push_back(index); }
  int loads = 0;
  std::vector<int> buttons;

 protected:
  // The label takes the tab title, so each page's one widget shows its caption.
  void CreateControls() override { (new QVBoxLayout(this))->addWidget(new QLabel(TabTitle(), this)); }
};

class ProbeSheet : public CZuPropertySheet {
 public:
  // The shift is set before AddButton runs, so the layout done on show already includes the
  // widening.
  ProbeSheet(int shift, int buttons) : CZuPropertySheet(QStringLiteral("Probe"), nullptr, 0) {
    m_nButtonShift = shift;
    for (int i = 0; i < buttons; ++i) AddButton(QStringLiteral("Button %1").arg(i));
  }
  // The index is recorded first and the base handler then runs; the second test shows that this
  // base call is what passes the press on to every page.
  void OnButton(int index) override {
    pressed.push_back(index);
    CZuPropertySheet::OnButton(index);
  }
  std::vector<int> pressed;
};

}  // namespace

// The cases are: no shift and no extra buttons, shifts of 15 and 47 with two and three buttons,
// and five buttons with no shift.
TEST(SheetGeometry, OkAndCancelWidenedAndExtraButtonsLeftOfOk) {
  struct Case {
    int shift;
    int buttons;
  } cases[] = {{0, 0}, {15, 2}, {47, 3}, {0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "shift " << c.shift << ", buttons " << c.buttons);
    ProbeSheet sheet(c.shift, c.buttons);
    sheet.AddPage(new RecordingPage("One"));
    sheet.show();
    const QRect ok = sheet.OkButton()->geometry();
    const QRect cancel = sheet.CancelButton()->geometry();
    EXPECT_EQ(ok.width(), CZuPropertySheet::kButtonWidth + c.shift);
    EXPECT_EQ(cancel.width(), CZuPropertySheet::kButtonWidth + c.shift);
    // QRect::right() is left() + width() - 1, so the +1 turns it into the first pixel past OK
    // before the distance to Cancel is taken.
    const int gap = cancel.left() - (ok.right() + 1);
    EXPECT_EQ(gap, CZuPropertySheet::kButtonGap);  // the gap is unchanged by the shift
    // Cancel keeps its right edge at the class library's place.
    EXPECT_EQ(cancel.right() + 1, sheet.width() - CZuPropertySheet::kMargin);
    int previousLeft = ok.left();
    for (int i = 0; i < c.buttons; ++i) {
      QPushButton* b = sheet.ExtraButton(i);
      ASSERT_NE(b, nullptr);
      // Extra buttons are named from 100 upward, so button 2 is "button102".
      EXPECT_EQ(b->objectName(), QStringLiteral("button%1").arg(100 + i));
      EXPECT_EQ(b->width(), ok.width());
      EXPECT_EQ(b->geometry().top(), ok.top());
      EXPECT_EQ(b->geometry().bottom(), ok.bottom());
      // Each button ends one gap left of the one before it, starting from OK, so the row grows
      // leftward.
      EXPECT_EQ(previousLeft - (b->geometry().right() + 1), gap);
      EXPECT_GE(b->geometry().left(), 0);  // nothing pushed off the sheet
      EXPECT_EQ(b->geometry(), sheet.m_buttonRects[static_cast<size_t>(i)]);
      previousLeft = b->geometry().left();
    }
    // An index one past the last button gives null.
    EXPECT_EQ(sheet.ExtraButton(c.buttons), nullptr);
  }
}

TEST(SheetGeometry, SixthButtonIsRefusedAndButtonsReachEveryPage) {
  ProbeSheet sheet(0, 5);
  // Five is the limit: AddButton returns 0 for the sixth button and leaves the count at five.
  EXPECT_EQ(sheet.AddButton(QStringLiteral("Six")), 0);
  EXPECT_EQ(sheet.m_nButtonCount, 5);
  auto* first = new RecordingPage("One");
  auto* second = new RecordingPage("Two");
  sheet.AddPage(first);
  sheet.AddPage(second);
  sheet.show();
  // Seven push buttons are expected: OK, Cancel and five extras, so the pages add none.
  EXPECT_EQ(sheet.findChildren<QPushButton*>().size(), 7);  // OK, Cancel and five
  sheet.ExtraButton(2)->click();
  EXPECT_EQ(sheet.pressed, std::vector<int>{2});
  // Every page hears it, also one whose window does not exist yet.
  EXPECT_EQ(first->buttons, std::vector<int>{2});
  EXPECT_EQ(second->buttons, std::vector<int>{2});
  // The second tab was never shown, yet its page got the press.
  EXPECT_FALSE(second->HasWindow());
}

TEST(SheetPages, WidgetsComeWithTheFirstShowingOfATab) {
  ProbeSheet sheet(0, 0);
  auto* a = new RecordingPage("A");
  auto* b = new RecordingPage("B");
  auto* c = new RecordingPage("C");
  for (auto* p : {a, b, c}) sheet.AddPage(p);
  EXPECT_FALSE(a->HasWindow());
  sheet.show();
  EXPECT_TRUE(a->HasWindow());
  EXPECT_EQ(a->loads, 1);
  EXPECT_FALSE(b->HasWindow());
  EXPECT_TRUE(b->children().isEmpty());
  sheet.SetActivePage(1);
  EXPECT_TRUE(b->HasWindow());
  EXPECT_EQ(b->loads, 1);
  sheet.SetActivePage(0);
  sheet.SetActivePage(1);
  // Returning to a built tab does not load it again.
  EXPECT_EQ(b->loads, 1);  // once, at creation
  EXPECT_FALSE(c->HasWindow());
}
