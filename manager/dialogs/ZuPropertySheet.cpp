#include "ZuPropertySheet.h"

#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "MessageBox.h"
#include "SettingStrings.h"

CZuPropertyPage::CZuPropertyPage(UINT templateId, const QString& caption, QSize templateSize)
    : m_nTemplateId(templateId), m_strCaption(caption) {
  setMinimumSize(templateSize);
}

void CZuPropertyPage::CreatePageWindow() {
  if (m_bHasWindow) return;
  m_bHasWindow = true;
  CreateControls();
  OnInitDialog();
}

CZuPropertySheet::CZuPropertySheet(UINT captionId, QWidget* parent, int selectPage) : QDialog(parent) {
  Build(SettingString(captionId), selectPage);
}

CZuPropertySheet::CZuPropertySheet(const QString& caption, QWidget* parent, int selectPage) : QDialog(parent) {
  Build(caption, selectPage);
}

void CZuPropertySheet::Build(const QString& caption, int selectPage) {
  setWindowTitle(caption);
  m_nSelectPage = selectPage;
  m_tabs = new QTabWidget(this);
  m_tabs->setObjectName("tabs");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin + kButtonHeight + kMargin);
  layout->addWidget(m_tabs);
  m_ok = new QPushButton("OK", this);
  m_ok->setObjectName("IDOK");
  m_ok->setDefault(true);
  m_cancel = new QPushButton("Cancel", this);
  m_cancel->setObjectName("IDCANCEL");
  connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_tabs, &QTabWidget::currentChanged, this, &CZuPropertySheet::OnCurrentChanged);
}

int CZuPropertySheet::AddButton(const QString& caption) {
  if (m_nButtonCount >= kMaxButtons) return 0;
  m_buttonCaptions[static_cast<size_t>(m_nButtonCount++)] = caption;
  return 1;
}

int CZuPropertySheet::AddButton(UINT captionId) { return AddButton(SettingString(captionId)); }

void CZuPropertySheet::AddPage(CZuPropertyPage* page) {
  page->m_pSheet = this;
  m_pages.push_back(page);
  QSignalBlocker block(m_tabs);  // the first tab added becomes current; it is not shown yet
  m_tabs->addTab(page, page->TabTitle());
}

CZuPropertyPage* CZuPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

int CZuPropertySheet::GetActiveIndex() const { return m_tabs->currentIndex(); }

bool CZuPropertySheet::SetActivePage(int index) {
  if (!GetPage(index)) return false;
  m_tabs->setCurrentIndex(index);
  return m_tabs->currentIndex() == index;
}

QPushButton* CZuPropertySheet::ExtraButton(int index) const {
  return index >= 0 && index < kMaxButtons ? m_buttons[static_cast<size_t>(index)] : nullptr;
}

int CZuPropertySheet::DoModal() { return velto::ui::DoModal(*this); }

void CZuPropertySheet::OnButton(int index) {
  for (CZuPropertyPage* page : m_pages) page->OnSheetButton(index);
}

void CZuPropertySheet::showEvent(QShowEvent* event) {
  if (!m_bInitDone) {
    m_bInitDone = true;
    OnInitDialog();
  }
  QDialog::showEvent(event);
}

void CZuPropertySheet::OnInitDialog() {
  // The first page shown gets its widgets now; the others when their tabs are chosen.
  const int first = GetPage(m_nSelectPage) ? m_nSelectPage : 0;
  {
    QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(first);
  }
  if (CZuPropertyPage* page = GetPage(first)) page->CreatePageWindow();
  m_nShownIndex = first;
  // Every tab title in full when the titles fit a sensible width; scroll arrows otherwise.
  QTabBar* bar = m_tabs->tabBar();
  int titles = 0;
  for (int i = 0; i < bar->count(); ++i) titles += bar->tabRect(i).width();
  if (titles + 4 * kMargin <= kMaxTabRowWidth) {
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setMinimumWidth(titles + 2 * kMargin);
  }

  // Wide enough for OK, Cancel and every extra button at their widths.
  const int okWidth = kButtonWidth + m_nButtonShift;
  const int needed = 2 * kMargin + (m_nButtonCount + 1) * (okWidth + kButtonGap) + kButtonWidth + m_nButtonShift;
  adjustSize();
  if (width() < needed) resize(needed, height());
  setMinimumWidth(needed);
  m_layoutSize = size();

  // The places the class library gives OK and Cancel, then widened by the shift: Cancel's left
  // edge moves left by the shift, OK's left edge by twice the shift and its right edge by once.
  const int bottom = height() - kMargin;
  const int top = bottom - kButtonHeight;
  int cancelRight = width() - kMargin;
  int cancelLeft = cancelRight - kButtonWidth;
  int okRight = cancelLeft - kButtonGap;
  int okLeft = okRight - kButtonWidth;
  cancelLeft -= m_nButtonShift;
  okLeft -= 2 * m_nButtonShift;
  okRight -= m_nButtonShift;
  m_cancelRect = QRect(QPoint(cancelLeft, top), QPoint(cancelRight - 1, bottom - 1));
  m_okRect = QRect(QPoint(okLeft, top), QPoint(okRight - 1, bottom - 1));

  const int gap = cancelLeft - okRight;
  const int okW = okRight - okLeft;
  int nextRight = okLeft - gap;
  for (int i = 0; i < m_nButtonCount; ++i) {
    const size_t k = static_cast<size_t>(i);
    m_buttonRects[k] = QRect(nextRight - okW, top, okW, bottom - top);
    nextRight = m_buttonRects[k].left() - gap;
    auto* button = new QPushButton(m_buttonCaptions[k], this);
    button->setObjectName(QStringLiteral("button%1").arg(setting_ids::ID_SHEET_BUTTON_FIRST + i));
    button->setAutoDefault(m_cancel->autoDefault());
    button->setFont(m_ok->font());
    connect(button, &QPushButton::clicked, this, [this, i] { OnButton(i); });
    m_buttons[k] = button;
    button->show();
  }
  m_bLaidOut = true;
  PlaceButtons();
}

void CZuPropertySheet::PlaceButtons() {
  if (!m_bLaidOut) return;
  const QPoint shift(width() - m_layoutSize.width(), height() - m_layoutSize.height());
  m_ok->setGeometry(m_okRect.translated(shift));
  m_cancel->setGeometry(m_cancelRect.translated(shift));
  for (int i = 0; i < m_nButtonCount; ++i)
    m_buttons[static_cast<size_t>(i)]->setGeometry(m_buttonRects[static_cast<size_t>(i)].translated(shift));
}

QRect CZuPropertySheet::FreeButtonRowArea() const {
  int left = m_nButtonCount > 0 ? m_buttons[static_cast<size_t>(m_nButtonCount - 1)]->geometry().left()
                                : m_ok->geometry().left();
  const QRect ok = m_ok->geometry();
  return QRect(kMargin, ok.top(), std::max(0, left - kButtonGap - kMargin), ok.height());
}

void CZuPropertySheet::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  PlaceButtons();
}

void CZuPropertySheet::OnCurrentChanged(int index) {
  if (!m_bInitDone) return;
  // Leaving a page runs its data exchange; a page that refuses stays up.
  if (CZuPropertyPage* previous = GetPage(m_nShownIndex);
      previous && previous != GetPage(index) && previous->HasWindow() && !previous->ValidateControls()) {
    QSignalBlocker block(m_tabs);
    m_tabs->setCurrentIndex(m_nShownIndex);
    return;
  }
  m_nShownIndex = index;
  if (CZuPropertyPage* page = GetPage(index); page && !page->HasWindow()) {
    page->CreatePageWindow();
    // A page larger than its template size makes room for itself; the buttons keep their
    // places relative to the bottom-right corner.
    const QSize need = sizeHint().expandedTo(minimumSizeHint());
    if (need.width() > width() || need.height() > height()) resize(size().expandedTo(need));
  }
}

void CZuPropertySheet::OnOK() {
  if (CZuPropertyPage* active = GetPage(GetActiveIndex()); active && active->HasWindow() && !active->ValidateControls())
    return;
  for (CZuPropertyPage* page : m_pages)
    if (page->HasWindow()) page->OnOK();
  accept();
}

// The meta-object code lives with the class, so a program that links another dialog of this
// folder does not pull these sheets in.
#include "moc_ZuPropertySheet.cpp"
