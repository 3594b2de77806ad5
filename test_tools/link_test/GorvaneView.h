// CGorvaneView: the connection list of the link test tool (upper pane of the frame): one row per
// link that came up, in arrival order: id, MAC, peer address, peer port, model name. While auto
// send runs (g_nAutoSendConnect not 0) the selection cannot change. Window thread only.
#pragma once

#include <QTableWidget>

#include "WinTypes.h"

// The link that the shown data or switch view auto-sends to; 0 none.
extern int g_nAutoSendConnect;
// The link last handled by a selection change; never reset.
extern int g_nLastSelectedConnect;

class CGorvaneView : public QTableWidget {
  Q_OBJECT

 public:
  explicit CGorvaneView(QWidget* parent = nullptr);

  void OnInitialUpdate();
  // The link of the selected row; 0 when the list is empty or no row is selected.
  int GetSelectedConnect() const;
  // Appends the row of link id. 1.
  int AddConnect(int id);
  // Ends auto send when it runs for id, then deletes the first row of id (a missing row is no
  // error).
  void RemoveConnect(int id);
  // Selection change: a newly selected link resets the totals and picks the lower view.
  void OnItemChanged();
  // Whether the list refuses a change of selection now.
  bool OnItemChanging() const { return g_nAutoSendConnect != 0; }
  // Selects a row as a click would (refused while auto send runs).
  void SelectRow(int row);
  // The height that shows the header and this many rows whole.
  int HeightForRows(int rows) const;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index, const QEvent* event) const override;
};
