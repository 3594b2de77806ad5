#include "QuintaroView.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QStyle>
#include <algorithm>

#include "ColumnFit.h"
#include "ComMapRules.h"
#include "LinkCallbacks.h"
#include "MainFrame.h"
#include "QuintaroApp.h"
#include "ReportIcons.h"
#include "Resource.h"
#include "StringTable.h"
#include "VirtualComEditor.h"

namespace {

constexpr int kColumnWidths[COLUMN_COUNT] = {24, 18, 18, 24, 60, 40, 30, 40, 30, 30, 90, 80, 20};

}  // namespace

// ---- CQuintaroView ----

CQuintaroView* g_pMainView = nullptr;
CQuintaroView* GetMainView() { return g_pMainView; }

CQuintaroView::CQuintaroView(QWidget* parent) : QTableView(parent), m_model(std::make_unique<CReportModel>(*this)) {
  setModel(m_model.get());
  // The view's own release of an editor at a reset leaves the Virtual COM delegate watching it,
  // which then commits the released editor when it loses the focus (Qt warns, and the text is
  // lost): an open editor is closed the proper way first. Populate opens it again.
  connect(m_model.get(), &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    if (QComboBox* editor = OpenEditor(nullptr)) closeEditor(editor, QAbstractItemDelegate::NoHint);
  });
}

CQuintaroView::~CQuintaroView() {
  if (g_pMainView == this) g_pMainView = nullptr;
  if (DeviceList() == this) SetDeviceList(nullptr);
  setModel(nullptr);
}

int CQuintaroView::OnCreate() {
  g_pMainView = this;
  SetDeviceList(this);
  setObjectName(QStringLiteral("report"));
  setShowGrid(true);
  setGridStyle(Qt::SolidLine);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSortingEnabled(false);
  setIconSize(QSize(16, 16));
  setItemDelegate(new ReportDelegate(this));
  setItemDelegateForColumn(COLUMN_VIRTUAL_COM, new VirtualComDelegate(this));
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed);
  verticalHeader()->hide();
  QHeaderView* header = horizontalHeader();
  header->setSectionsMovable(false);
  header->setSectionsClickable(true);
  // A selected row would otherwise turn every title bold, wider than the width its column was
  // given for it (ColumnShares), and cut it at both ends.
  header->setHighlightSections(false);
  // The columns share the view's width (FitColumns): no column hides behind a scroll bar.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setSortIndicatorShown(true);
  header->setSortIndicator(-1, Qt::AscendingOrder);  // unsorted until a title is clicked
  connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
    if (!CReportModel::IsSortable(column)) return;
    Qt::SortOrder order =
        m_model->SortColumn() == column && horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder
            : Qt::AscendingOrder;
    horizontalHeader()->setSortIndicator(column, order);
    m_model->sort(column, order);
    FitColumns();  // the sorted column's title now has its arrow beside it
  });
  m_weights.assign(std::begin(kColumnWidths), std::end(kColumnWidths));
  connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    if (!m_bFitting && width > 0 && !isColumnHidden(column)) OnColumnDragged(column, width);
  });
  SetColumnShown(COLUMN_SEND, theApp.m_bShowSendReceiveIcon != 0);
  SetColumnShown(COLUMN_RECEIVE, theApp.m_bShowSendReceiveIcon != 0);
  RebuildRecords();
  UpdateVirtualComColumn();
  m_model->SetAllowEdit(theApp.m_bMapToOneVcom == 0);
  Populate();
  setFocus();
  return 0;
}

CPortRecord* CQuintaroView::FindOrAddRecord(const QString& mac, unsigned channel) {
  return FindOrAddRecord(mac, channel, nullptr, nullptr);
}

CPortRecord* CQuintaroView::FindOrAddRecord(const QString& mac, unsigned channel, const int* mapNumber,
                                            std::set<std::string>* comMapWrites) {
  QString key = QString::asprintf("%s+%u", mac.toUtf8().constData(), channel);
  CPortRecord* record = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_mapRecords.find(key);
    if (it != m_mapRecords.end()) record = it->second;
  }
  if (record) {
    Populate();
    return record;
  }
  auto owned = std::unique_ptr<CPortRecord>(new (std::nothrow) CPortRecord(mac, channel));
  if (!owned) return nullptr;
  record = owned.get();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.push_back(std::move(owned));
    m_mapRecords.emplace(key, record);
  }
  // The [COM Map] key is "%s+%d": the same text as the row key for every real channel.
  std::string comKey = QString::asprintf("%s+%d", mac.toUtf8().constData(), static_cast<int>(channel)).toStdString();
  int number = 0;
  if (theApp.m_bMapToOneVcom) {
    number = theApp.m_nVcomNum;
    if (theApp.m_mapComMap.find(comKey) == theApp.m_mapComMap.end()) {
      theApp.m_mapComMap[comKey] = number;
      theApp.QueueComMapSave(comKey);
    }
  } else {
    // A rebuild passes the number of the map it rebuilds from: after an import the file may still
    // hold the numbers from before it, which must not come back.
    number = mapNumber ? *mapNumber : NumberForNewRow(comKey);
    theApp.m_mapComMap[comKey] = number;
    // A rebuild writes its rows in one go at its end; a row a device adds joins the queued save.
    if (comMapWrites)
      comMapWrites->insert(comKey);
    else
      theApp.QueueComMapSave(comKey);
  }
  record->SetVirtualCom(number);
  // A rebuild shows its rows once at its end.
  if (!comMapWrites) Populate();
  return record;
}

int CQuintaroView::NumberForNewRow(const std::string& comKey) {
  // config.ini as it is now: a row added to it since the start (by hand, while the program runs)
  // is taken. A row the start refused is still in the file until the first write rewrites it from
  // what was read, but must not come back when its device connects: it is held to the rules the
  // start held it to.
  const std::string value = theApp.GetConfigIni().GetString("COM Map", comKey);
  const std::string why = CComMapRules::NewRowRefusal(value);
  if (why.empty()) return velto::ProfileInt(value, 0);
  if (theApp.m_told.First("config.ini [COM Map] " + comKey, why))
    theApp.Log("config.ini's [COM Map] row " + PrintableText(comKey + "=" + value) + " is not taken for the new row: " +
               why + "; the row has no virtual port until a number is picked, and the next save writes " +
               PrintableText(comKey) + "=0.");
  return 0;
}

CPortRecord* CQuintaroView::FindOrAddRecord(const char* mac, unsigned channel) {
  return FindOrAddRecord(QString::fromUtf8(mac ? mac : ""), channel);
}

void CQuintaroView::RebuildRecords() {
  m_model->SetRowsEmpty();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_mapRecords.clear();
    m_records.clear();
  }
  // A snapshot: adding a row may add to the map in map-all mode.
  const std::map<std::string, int> entries = theApp.m_mapComMap;
  // The rows' [COM Map] lines go to the file in one write: one flush per row made a start with
  // hundreds of rows take seconds.
  std::set<std::string> comMapWrites;
  for (const auto& [key, number] : entries) {
    size_t plus = key.find('+');
    if (plus == std::string::npos) continue;
    std::string mac = key.substr(0, plus);
    unsigned channel = 0;
    for (size_t i = plus + 1; i < key.size() && key[i] >= '0' && key[i] <= '9'; ++i) {
      channel = channel * 10 + static_cast<unsigned>(key[i] - '0');
    }
    CPortRecord* record = FindOrAddRecord(QString::fromStdString(mac), channel, &number, &comMapWrites);
    if (!record) continue;
    record->SetVirtualCom(number);
    auto name = theApp.m_mapDeviceName.find(mac);
    if (name != theApp.m_mapDeviceName.end()) record->SetName(QString::fromStdString(name->second));
    auto model = theApp.m_mapDeviceModel.find(mac);
    if (model != theApp.m_mapDeviceModel.end()) record->SetModel(static_cast<int>(model->second));
  }
  if (!comMapWrites.empty()) theApp.GetConfigIni().WriteInts("COM Map", theApp.ComMapRowsToWrite(&comMapWrites));
  Populate();
}

void CQuintaroView::UpdateVirtualComColumn() {
  std::vector<std::pair<QString, CPortRecord*>> rows(m_mapRecords.begin(), m_mapRecords.end());
  for (const auto& [key, record] : rows) {
    if (theApp.m_bMapToOneVcom) {
      record->SetVirtualCom(theApp.m_nVcomNum);
    } else {
      auto it = theApp.m_mapComMap.find(key.toStdString());
      record->SetVirtualCom(it == theApp.m_mapComMap.end() ? 0 : it->second);
    }
  }
  Populate();
}

int CQuintaroView::ClearActivityIcons_() {
  for (const auto& record : m_records) {
    record->SetReceiving(0);
    record->SetSending(0);
  }
  return 1;
}

void CQuintaroView::RemoveRecord(CPortRecord* record) {
  if (!record) return;
  m_model->SetRowsEmpty();
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_mapRecords.erase(record->GetPortKey());
    auto it = std::find_if(m_records.begin(), m_records.end(), [record](const auto& r) { return r.get() == record; });
    if (it != m_records.end()) m_records.erase(it);
  }
  Populate();
}

std::vector<CPortRecord*> CQuintaroView::GetRecords() {
  std::vector<CPortRecord*> out;
  for (const auto& r : m_records) out.push_back(r.get());
  return out;
}

std::vector<CPortRecord*> CQuintaroView::GetSelectedRecords() const {
  std::vector<CPortRecord*> out;
  if (!selectionModel()) return out;
  QModelIndexList rows = selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  for (const QModelIndex& index : rows) {
    if (CPortRecord* r = m_model->RecordAt(index.row())) out.push_back(r);
  }
  return out;
}

CPortRecord* CQuintaroView::FindRecord(const QString& portKey) {
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_mapRecords.find(portKey);
  return it == m_mapRecords.end() ? nullptr : it->second;
}

void CQuintaroView::Populate() {
  // Selection and current row follow their records, not their positions; so does an open editor,
  // with what is typed in it.
  std::vector<CPortRecord*> selected = GetSelectedRecords();
  CPortRecord* current = m_model->RecordAt(currentIndex().row());
  QModelIndex editedCell;
  const QComboBox* editor = OpenEditor(&editedCell);
  CPortRecord* edited = editor ? m_model->RecordAt(editedCell.row()) : nullptr;
  const QString typed = editor ? editor->currentText() : QString();
  m_model->Populate();
  if (!selectionModel()) return;
  QItemSelection selection;
  for (CPortRecord* r : selected) {
    int row = m_model->RowOf(r);
    if (row >= 0) selection.select(m_model->index(row, 0), m_model->index(row, COLUMN_COUNT - 1));
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  int currentRow = m_model->RowOf(current);
  if (currentRow >= 0) selectionModel()->setCurrentIndex(m_model->index(currentRow, 0), QItemSelectionModel::NoUpdate);
  if (const int row = m_model->RowOf(edited); row >= 0 && m_model->AllowEdit()) {
    const QModelIndex cell = m_model->index(row, COLUMN_VIRTUAL_COM);
    selectionModel()->setCurrentIndex(cell, QItemSelectionModel::NoUpdate);
    if (QTableView::edit(cell, QAbstractItemView::AllEditTriggers, nullptr)) {
      if (auto* again = qobject_cast<QComboBox*>(indexWidget(cell))) again->setCurrentText(typed);
    }
  }
}

QString CQuintaroView::VirtualComLockReason() const {
  if (theApp.m_bMapToOneVcom)
    return QStringLiteral(
               "Every channel goes to the one virtual COM port chosen on the toolbar while \"%1\" is checked.")
        .arg(velto::ui::LoadString(ID_MAP_ALL));
  return QStringLiteral("The virtual COM port cannot be changed while transmitting: stop transmitting first.");
}

bool CQuintaroView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (index.column() == COLUMN_VIRTUAL_COM && !m_model->AllowEdit() && (trigger & editTriggers())) {
    // The user tried to pick a number: say why nothing opens, where the user looks.
    TellInStatusBar(VirtualComLockReason());
    return false;
  }
  return QTableView::edit(index, trigger, event);
}

void CQuintaroView::TellInStatusBar(const QString& text) {
  m_strToldInStatusBar = text;
  if (CMainFrame* frame = GetMainFrame()) frame->statusBar()->showMessage(text, 10000);
}

void CQuintaroView::TellInLog(const QString& text) {
  if (CMainFrame* frame = GetMainFrame()) frame->AddLog(text);
}

void CQuintaroView::TakeBackFromStatusBar() {
  CMainFrame* frame = GetMainFrame();
  if (frame && !m_strToldInStatusBar.isEmpty() && frame->statusBar()->currentMessage() == m_strToldInStatusBar)
    frame->statusBar()->clearMessage();
  m_strToldInStatusBar.clear();
}

void CQuintaroView::SetColumnShown(int column, bool shown) {
  m_bFitting = true;  // not a width the user gave it
  setColumnHidden(column, !shown);
  m_bFitting = false;
  FitColumns();
}

std::vector<ColumnShare> CQuintaroView::ColumnShares() const {
  // Whole addresses and ports: a cut MAC, IP or port number cannot be read at all.
  const int mac = fontMetrics().horizontalAdvance(QStringLiteral("DD.DD.DD.DD.DD.DD"));
  const int ip = fontMetrics().horizontalAdvance(QStringLiteral("888.888.888.888"));
  const int port = fontMetrics().horizontalAdvance(QStringLiteral("88888"));
  const int padding = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 8;
  const QHeaderView* header = horizontalHeader();
  // A title needs room for the sort arrow only in the column the list is sorted by.
  const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
  std::vector<ColumnShare> shares(COLUMN_COUNT);
  for (int c = 0; c < COLUMN_COUNT; ++c) {
    ColumnShare& share = shares[static_cast<size_t>(c)];
    share.weight = m_weights[static_cast<size_t>(c)];
    const QString title = m_model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    share.minimum = header->fontMetrics().horizontalAdvance(title) + 2 * headerMargin + 8;
    if (c == m_model->SortColumn()) share.minimum = std::max(share.minimum, header->sectionSizeHint(c));
    if (c == COLUMN_MAC) share.minimum = std::max(share.minimum, mac + padding);
    if (c == COLUMN_IP) share.minimum = std::max(share.minimum, ip + padding);
    if (c == COLUMN_PORT) share.minimum = std::max(share.minimum, port + padding);
    share.shown = !isColumnHidden(c);
  }
  return shares;
}

void CQuintaroView::ApplyColumnWidths(const std::vector<int>& widths) {
  m_bFitting = true;
  for (int c = 0; c < COLUMN_COUNT; ++c)
    if (!isColumnHidden(c)) setColumnWidth(c, widths[static_cast<size_t>(c)]);
  m_bFitting = false;
}

void CQuintaroView::FitColumns() {
  if (m_weights.empty()) return;
  ApplyColumnWidths(FitColumnWidths(ColumnShares(), viewport()->width()));
}

void CQuintaroView::OnColumnDragged(int column, int width) {
  // The dragged column keeps the width it was given, as far as the others' minimums leave room;
  // the others share the rest as before. The widths reached become the new proportions, so that
  // the next resize of the window keeps the user's choice.
  std::vector<ColumnShare> shares = ColumnShares();
  const int available = viewport()->width();
  int others = 0;
  for (int c = 0; c < COLUMN_COUNT; ++c)
    if (c != column && shares[static_cast<size_t>(c)].shown) others += shares[static_cast<size_t>(c)].minimum;
  ColumnShare& dragged = shares[static_cast<size_t>(column)];
  dragged.minimum = std::max(dragged.minimum, std::min(width, available - others));
  dragged.weight = 0;
  const std::vector<int> widths = FitColumnWidths(shares, available);
  ApplyColumnWidths(widths);
  for (int c = 0; c < COLUMN_COUNT; ++c)
    if (shares[static_cast<size_t>(c)].shown)
      m_weights[static_cast<size_t>(c)] = std::max(1, widths[static_cast<size_t>(c)]);
}

void CQuintaroView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  FitColumns();
}

void CQuintaroView::OnReportRClick(const QPoint& globalPos) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("ReportMenu"));
  const std::pair<UINT, const char*> items[] = {{ID_SETTING, "Setting..."},
                                                {ID_QUICK_SETTING, "Quick Setting..."},
                                                {ID_DEFAULT_SETTING, "Default Setting"},
                                                {0, nullptr},
                                                {ID_DELETE_DEVICE, "Delete"}};
  for (const auto& [id, text] : items) {
    if (!text) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromLatin1(text));
    action->setEnabled(frame->GetCommandState(id).enabled);
    UINT command = id;
    connect(action, &QAction::triggered, frame, [frame, command] { frame->OnCommand(command); });
  }
  menu.exec(globalPos);
}

void CQuintaroView::SetLinkId(CPortRecord* row, int id) {
  if (row) row->SetLinkId(id);
}
void CQuintaroView::SetConnected(CPortRecord* row, int connected) {
  if (row) row->SetConnected(static_cast<unsigned>(connected));
}
void CQuintaroView::SetModel(CPortRecord* row, short model) {
  if (row) row->SetModel(model);
}
void CQuintaroView::SetPeerAddress(CPortRecord* row, const char* dotted) {
  if (row) row->SetPeerAddress(QString::fromLatin1(dotted ? dotted : ""));
}
void CQuintaroView::SetPeerPort(CPortRecord* row, int port) {
  if (row) row->SetPeerPort(port);
}
void CQuintaroView::SetConfigurable(CPortRecord* row, int configurable) {
  if (row) row->SetConfigurable(configurable);
}
void CQuintaroView::SetReceiving(CPortRecord* row, int on) {
  if (row) row->SetReceiving(on);
}
int CQuintaroView::GetVirtualCom(CPortRecord* row) { return row ? row->GetVirtualCom() : 0; }
unsigned CQuintaroView::GetDeviceCom(CPortRecord* row) { return row ? row->GetDeviceCom() : 0; }
std::string CQuintaroView::GetMac(CPortRecord* row) { return row ? row->GetMac().toStdString() : std::string(); }
void CQuintaroView::RowChanged(CPortRecord* row) {
  if (!row) return;
  // Shown in the next turn of the event loop, once for all rows that changed meanwhile: Stop
  // Transmitting closes every link in one call, and a sorted list sorts once for all of them.
  if (m_changedRows.empty()) {
    QMetaObject::invokeMethod(
        this,
        [this] {
          std::vector<const CPortRecord*> rows;
          rows.swap(m_changedRows);
          // A sorted list puts the rows where their new values sort.
          if (m_model->SortColumn() >= 0)
            Populate();
          else
            m_model->ShowRowsChanged(rows);
        },
        Qt::QueuedConnection);
  }
  m_changedRows.push_back(row);
}
void CQuintaroView::SetInPlaceEditing(bool allowed) { m_model->SetAllowEdit(allowed); }

std::vector<int> CQuintaroView::VirtualComsInListOrder() {
  std::vector<int> out;
  for (int row = 0; row < m_model->rowCount(); ++row) out.push_back(m_model->RecordAt(row)->GetVirtualCom());
  return out;
}

void CQuintaroView::Redraw() { viewport()->update(); }

void CQuintaroView::RedrawChanged() {
  // Painting 255 rows twice a second costs more than everything else an idle bridge does.
  const unsigned now = ShownChanges();
  if (now == m_nShownAtRedraw) return;
  m_nShownAtRedraw = now;
  viewport()->update();
}

void CQuintaroView::MarkSendingByKey(const std::string& portKey) {
  QString key = QString::fromStdString(portKey);
  std::lock_guard<std::mutex> lock(m_lock);
  auto it = m_mapRecords.find(key);
  if (it != m_mapRecords.end()) it->second->SetSending(1);
}

bool CQuintaroView::LookupRow(const std::string& portKey, DeviceRowSnapshot& out) {
  CPortRecord* record = FindRecord(QString::fromStdString(portKey));
  if (!record) return false;
  out.ip = record->GetPeerAddress().toStdString();
  out.virtualCom = static_cast<unsigned>(record->GetVirtualCom());
  out.linkId = static_cast<unsigned>(record->GetLinkId());
  out.monitored = record->IsMonitored();
  return true;
}

void CQuintaroView::mousePressEvent(QMouseEvent* event) {
  QModelIndex index = indexAt(event->position().toPoint());
  QTableView::mousePressEvent(event);
  if (event->button() == Qt::LeftButton && index.isValid() && index.column() == COLUMN_MONITOR) {
    if (CPortRecord* r = m_model->RecordAt(index.row())) {
      r->GetItem(COLUMN_MONITOR)->OnClick();
      viewport()->update();
    }
  }
}

void CQuintaroView::contextMenuEvent(QContextMenuEvent* event) { OnReportRClick(event->globalPos()); }
