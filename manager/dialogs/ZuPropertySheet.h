// CZuPropertySheet and CZuPropertyPage: the tabbed dialog of every setting, status and monitor
// sheet. The sheet adds up to five buttons of its own left of OK (ids 100 to 104), widens OK and
// Cancel by m_nButtonShift and never shows Apply or Help. A page gets its widgets only when its
// tab is first shown (HasWindow), as a property page gets its window; the sheets load, save and
// refresh only pages that have one. Window thread only.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>
#include <vector>

#include "WinTypes.h"

class QPushButton;
class QTabWidget;
class CZuPropertySheet;

class CZuPropertyPage : public QWidget {
  Q_OBJECT

 public:
  // The template's caption (the tab text unless m_strTitle is set) and its size: the sheet is
  // sized for its largest page before any page has widgets.
  CZuPropertyPage(UINT templateId, const QString& caption, QSize templateSize);

  UINT TemplateId() const { return m_nTemplateId; }
  QString TabTitle() const { return m_strTitle.isEmpty() ? m_strCaption : m_strTitle; }
  CZuPropertySheet* GetParentSheet() const { return m_pSheet; }

  // True once the page's tab has been shown and its widgets exist.
  bool HasWindow() const { return m_bHasWindow; }
  // Builds the widgets (once) and runs OnInitDialog. The sheet calls it on the first showing.
  void CreatePageWindow();

  virtual void LoadData() {}
  virtual void SaveData() {}
  virtual void UpdateCtrlState() {}
  virtual void OnSheetButton(int index) {}

  // The data exchange that leaving the page or OK runs: false (after the class library's
  // message) keeps the page up and saves nothing.
  virtual bool ValidateControls() { return true; }
  // OK pressed on the sheet, for a page that has its window: by default SaveData.
  virtual void OnOK() { SaveData(); }

  int m_nPort = 0;     // 0-based serial channel of a per-channel page
  QString m_strTitle;  // tab title of pages that ask for one

 protected:
  // The dialog template: the page's widgets. Called once, from CreatePageWindow.
  virtual void CreateControls() = 0;
  // After the widgets exist: by default LoadData.
  virtual void OnInitDialog() { LoadData(); }

 private:
  friend class CZuPropertySheet;
  UINT m_nTemplateId;
  QString m_strCaption;
  CZuPropertySheet* m_pSheet = nullptr;
  bool m_bHasWindow = false;
};

class CZuPropertySheet : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kMaxButtons = 5;
  // Places the class library gives OK and Cancel before any shift: bottom right, one gap apart.
  static constexpr int kButtonWidth = 75;
  static constexpr int kButtonHeight = 23;
  static constexpr int kButtonGap = 6;
  static constexpr int kMargin = 7;
  static constexpr int kMaxTabRowWidth = 960;

  CZuPropertySheet(UINT captionId, QWidget* parent, int selectPage);
  CZuPropertySheet(const QString& caption, QWidget* parent, int selectPage);

  // Stores the caption of the next extra button: 1, or 0 when five are stored already.
  int AddButton(const QString& caption);
  int AddButton(UINT captionId);

  // The sheet shows the page but does not own its object's lifetime beyond Qt's parenting: the
  // page becomes a child of the sheet and dies with it.
  void AddPage(CZuPropertyPage* page);
  int GetPageCount() const { return static_cast<int>(m_pages.size()); }
  CZuPropertyPage* GetPage(int index) const;
  int GetActiveIndex() const;
  bool SetActivePage(int index);

  // Runs the sheet modally (velto::ui::DoModal); IDOK when the user pressed OK.
  virtual int DoModal();
  // Extra button index (0..4) pressed: by default every page's OnSheetButton, first page first.
  virtual void OnButton(int index);

  QPushButton* OkButton() const { return m_ok; }
  QPushButton* CancelButton() const { return m_cancel; }
  QPushButton* ExtraButton(int index) const;
  QTabWidget* TabControl() const { return m_tabs; }

  int m_nButtonShift = 0;
  int m_nButtonCount = 0;
  std::array<QPushButton*, kMaxButtons> m_buttons{};
  std::array<QString, kMaxButtons> m_buttonCaptions;
  std::array<QRect, kMaxButtons> m_buttonRects;

 protected:
  // Runs once, when the sheet is first shown: lays out OK, Cancel and the extra buttons.
  virtual void OnInitDialog();
  // OK: the active page's data exchange, then OnOK of every page that has its window.
  virtual void OnOK();

  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  // The bottom-left corner beside the buttons, free for a sheet's own status line.
  QRect FreeButtonRowArea() const;

 private:
  void Build(const QString& caption, int selectPage);
  void OnCurrentChanged(int index);
  void PlaceButtons();

  QTabWidget* m_tabs = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
  std::vector<CZuPropertyPage*> m_pages;
  int m_nSelectPage = 0;
  int m_nShownIndex = -1;
  bool m_bInitDone = false;
  bool m_bLaidOut = false;
  // Buttons keep their distance from the bottom-right corner when the sheet grows.
  QSize m_layoutSize;
  QRect m_okRect, m_cancelRect;
};
