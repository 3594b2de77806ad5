// The report's model: the rows in the current sort order, what each cell shows, and the Virtual
// COM cell's edit.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "QuintaroApp.h"
#include "QuintaroView.h"
#include "ReportIcons.h"
#include "Resource.h"

// The table is flat: only the invisible root has rows, and they come from m_rows, which is the
// display order.
int CReportModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int CReportModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : COLUMN_COUNT; }

// A row past m_rows, or a column the record has no item for, gives an empty QVariant for every
// role.
QVariant CReportModel::data(const QModelIndex& index, int role) const {
  CPortRecord* record = RecordAt(index.row());
  CReportRecordItem* item = record ? record->GetItem(index.column()) : nullptr;
  if (!item) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return item->GetCaption();
    // A negative icon index means the cell has no icon.
    case Qt::DecorationRole: return item->GetIconIndex() >= 0 ? QVariant(ReportIcon(item->GetIconIndex())) : QVariant();
    case Qt::CheckStateRole:
      return item->HasCheckbox() ? QVariant(item->IsChecked() ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::ToolTipRole:
      // The tooltip appears only on the Virtual COM column, and only while editing is off.
      return index.column() == COLUMN_VIRTUAL_COM && !m_bAllowEdit ? QVariant(m_view.VirtualComLockReason())
                                                                   : QVariant();
    default: return {};
  }
}

QVariant CReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  std::string title;
  // A column's title is the section-th ';'-separated field of one resource string.
  LoadResSubString(title, IDS_REPORT_COLUMNS, section, ';');
  return QString::fromStdString(title);
}

Qt::ItemFlags CReportModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == COLUMN_VIRTUAL_COM && m_bAllowEdit) f |= Qt::ItemIsEditable;
  return f;
}

bool CReportModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // setData checks the same condition as flags again, so a refused edit returns false before any
  // item is touched.
  if (role != Qt::EditRole || index.column() != COLUMN_VIRTUAL_COM || !m_bAllowEdit) return false;
  CPortRecord* record = RecordAt(index.row());
  if (!record) return false;
  const CVirtualComItem::Committed committed =
      static_cast<CVirtualComItem*>(record->GetItem(COLUMN_VIRTUAL_COM))->OnValueChanged(value.toString());
  // A refusal is shown in the status bar, and returning false leaves the cell's value as it was.
  if (committed.refused) {
    m_view.TellInStatusBar(committed.text);
    return false;
  }
  // A refusal shown for an earlier try no longer holds; what the change does is said instead.
  m_view.TakeBackFromStatusBar();
  if (!committed.text.isEmpty()) m_view.TellInStatusBar(committed.text);
  if (!committed.log.isEmpty()) m_view.TellInLog(committed.log);
  // Only the edited cell is repainted.
  emit dataChanged(index, index);
  return true;
}

void CReportModel::sort(int column, Qt::SortOrder order) {
  // A column of -1 switches sorting off, giving record order; a request to sort by Send or Receive
  // is ignored and the previous order stays.
  if (column >= 0 && !IsSortable(column)) return;
  m_nSortColumn = column;
  m_sortOrder = order;
  // This goes through the view rather than calling Populate directly, so the view's handling of an
  // open editor runs as well.
  m_view.Populate();
}

void CReportModel::Populate() {
  std::vector<CPortRecord*> rows;
  rows.reserve(m_view.m_records.size());
  for (const auto& r : m_view.m_records) rows.push_back(r.get());
  if (m_nSortColumn >= 0) {
    int column = m_nSortColumn;
    bool descending = m_sortOrder == Qt::DescendingOrder;
    // A stable sort keeps record order among equal cells: for example, descending on items A=2,
    // B=2, C=5 gives C, A, B.
    std::stable_sort(rows.begin(), rows.end(), [column, descending](CPortRecord* a, CPortRecord* b) {
      int c = a->GetItem(column)->Compare(*b->GetItem(column));
      return descending ? c > 0 : c < 0;
    });
  }
  // This is a full reset, so every index and selection on the old rows becomes invalid.
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

CPortRecord* CReportModel::RecordAt(int row) const {
  return row >= 0 && row < static_cast<int>(m_rows.size()) ? m_rows[static_cast<size_t>(row)] : nullptr;
}

void CReportModel::ShowRowsChanged(const std::vector<const CPortRecord*>& records) {
  // Records are matched by address only, and a record that is no longer displayed finds no row;
  // the set keeps the pass linear in the number of rows.
  const std::unordered_set<const CPortRecord*> changed(records.begin(), records.end());
  for (int row = 0; row < static_cast<int>(m_rows.size()); ++row) {
    if (changed.count(m_rows[static_cast<size_t>(row)]) != 0)
      emit dataChanged(index(row, 0), index(row, COLUMN_COUNT - 1));
  }
}

int CReportModel::RowOf(const CPortRecord* record) const {
  auto it = std::find(m_rows.begin(), m_rows.end(), record);
  // Returns -1 when the record is not displayed; the search is linear.
  return it == m_rows.end() ? -1 : static_cast<int>(it - m_rows.begin());
}
