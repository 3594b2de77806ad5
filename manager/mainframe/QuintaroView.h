// CQuintaroView: the device list, one row per device channel (PortKey "MAC+channel"), shown in a
// QTableView over a model of our own. It owns the lookup of rows by PortKey and the rule that gives
// a new row its virtual COM number. Window thread, except MarkSendingByKey (reader threads).
//
// Lock: m_lock guards m_mapRecords and the record collection. The window thread takes it around
// every change of either; reader threads take it for their lookup-and-mark. It is the innermost
// lock of the program: nothing is called under it that could take another lock (no driver call,
// no link library call, no config write).
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ColumnFit.h"
#include "DeviceList.h"
#include "PortRecord.h"

class CQuintaroView;
class QComboBox;

// The report's model: displays the records in the current sort order.
class CReportModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit CReportModel(CQuintaroView& view) : m_view(view) {}
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  void sort(int column, Qt::SortOrder order) override;
  // The Send and Receive columns show activity, which has no order.
  static bool IsSortable(int column) { return column != COLUMN_SEND && column != COLUMN_RECEIVE; }

  // Rebuilds the displayed rows from the records, sorted by the sort column.
  void Populate();
  CPortRecord* RecordAt(int row) const;
  int RowOf(const CPortRecord* record) const;
  int SortColumn() const { return m_nSortColumn; }
  // Drops every displayed row (before the records they point to are freed).
  void SetRowsEmpty() {
    beginResetModel();
    m_rows.clear();
    endResetModel();
  }
  // The displayed rows of these records are painted again (the view's cached cells refreshed).
  void ShowRowsChanged(const std::vector<const CPortRecord*>& records);
  void SetAllowEdit(bool allowed) { m_bAllowEdit = allowed; }
  bool AllowEdit() const { return m_bAllowEdit; }

 private:
  CQuintaroView& m_view;
  std::vector<CPortRecord*> m_rows;  // display order
  int m_nSortColumn = -1;
  Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
  bool m_bAllowEdit = true;
};

class CQuintaroView : public QTableView, public IDeviceList {
  Q_OBJECT

 public:
  explicit CQuintaroView(QWidget* parent = nullptr);
  ~CQuintaroView() override;

  // Builds the report: columns, rows from [COM Map], virtual COM numbers. Sets g_pMainView and
  // registers the view as the device list. 0 on success.
  int OnCreate();

  // The row of the device channel, made when absent (its virtual COM number then follows the
  // map-all switch or [COM Map]); null when no row can be made.
  CPortRecord* FindOrAddRecord(const QString& mac, unsigned channel);
  // Replaces every row by one row per [COM Map] entry.
  void RebuildRecords();
  // Sets every row's virtual COM number from the current mapping; writes nothing.
  void UpdateVirtualComColumn();
  // Send and Receive marks of every row off; returns 1.
  int ClearActivityIcons_();
  // Removes one row (Delete command; not while transmitting).
  void RemoveRecord(CPortRecord* record);

  // The rows, in record order (not the display order).
  std::vector<CPortRecord*> GetRecords();
  // The selected rows, in display order.
  std::vector<CPortRecord*> GetSelectedRecords() const;
  CPortRecord* FindRecord(const QString& portKey);
  // Rebuilds the displayed rows. A Virtual COM editor open meanwhile stays open on its row with
  // what was typed into it: a device that connects does not take the user's typing away.
  void Populate();
  // Commits the open Virtual COM editor as Enter does (a refused text is told and the row keeps its
  // number) and closes it; nothing when none is open. A command commits it before it runs, as a
  // click elsewhere does.
  void CommitOpenEditor();
  // Shows or hides a column; the shown ones then share the view's width again.
  void SetColumnShown(int column, bool shown);
  CReportModel& Model() { return *m_model; }
  using QTableView::edit;
  // Why the Virtual COM cells cannot be edited now (transmitting, or one port for all channels).
  QString VirtualComLockReason() const;
  // A line in the main window's status bar for a while: why what the user just did in the list
  // was not done. TakeBackFromStatusBar removes it once a later try was done (a line of another
  // part stays).
  void TellInStatusBar(const QString& text);
  void TakeBackFromStatusBar();
  // A line in the main window's log pane.
  void TellInLog(const QString& text);
  // The row pop-up menu ("ReportMenu"), owned by the main frame.
  void OnReportRClick(const QPoint& globalPos);

  // IDeviceList (the bridge's view of the list).
  CPortRecord* FindOrAddRecord(const char* mac, unsigned channel) override;
  void SetLinkId(CPortRecord* row, int id) override;
  void SetConnected(CPortRecord* row, int connected) override;
  void SetModel(CPortRecord* row, short model) override;
  void SetPeerAddress(CPortRecord* row, const char* dotted) override;
  void SetPeerPort(CPortRecord* row, int port) override;
  void SetConfigurable(CPortRecord* row, int configurable) override;
  void SetReceiving(CPortRecord* row, int on) override;
  int GetVirtualCom(CPortRecord* row) override;
  unsigned GetDeviceCom(CPortRecord* row) override;
  std::string GetMac(CPortRecord* row) override;
  void RowChanged(CPortRecord* row) override;
  void SetInPlaceEditing(bool allowed) override;
  void Repopulate() override { Populate(); }
  std::vector<int> VirtualComsInListOrder() override;
  void ClearActivityIcons() override { ClearActivityIcons_(); }
  void Redraw() override;
  void RedrawChanged() override;
  void MarkSendingByKey(const std::string& portKey) override;
  bool LookupRow(const std::string& portKey, DeviceRowSnapshot& out) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

 private:
  friend class CReportModel;
  // The number config.ini holds for a new row's key, when the rules of [COM Map] let the row have
  // it (told once otherwise); 0 for none.
  static int NumberForNewRow(const std::string& comKey);
  // comMapWrites, when given, collects the key of the row's [COM Map] line instead of writing it.
  CPortRecord* FindOrAddRecord(const QString& mac, unsigned channel, const int* mapNumber,
                               std::set<std::string>* comMapWrites);
  // The shown columns fill the view's width, each by its weight and never below its minimum.
  std::vector<ColumnShare> ColumnShares() const;
  void FitColumns();
  void ApplyColumnWidths(const std::vector<int>& widths);
  void OnColumnDragged(int column, int width);
  // The open editor of a Virtual COM cell and its cell; null when none is open.
  QComboBox* OpenEditor(QModelIndex* cell) const;

  std::vector<int> m_weights;  // the columns' proportions; a dragged column's width becomes its own
  bool m_bFitting = false;
  QString m_strToldInStatusBar;  // the last line TellInStatusBar showed
  unsigned m_nShownAtRedraw = 0;  // ShownChanges() at the last periodic repaint
  // Rows changed since the list last showed its changes. Compared, never dereferenced: a row may
  // be deleted before they are shown.
  std::vector<const CPortRecord*> m_changedRows;
  std::mutex m_lock;
  std::unordered_map<QString, CPortRecord*> m_mapRecords;
  std::vector<std::unique_ptr<CPortRecord>> m_records;  // the record collection: owns the rows
  std::unique_ptr<CReportModel> m_model;
};

// The main view while it exists: set by OnCreate, cleared when it goes away.
extern CQuintaroView* g_pMainView;
CQuintaroView* GetMainView();
