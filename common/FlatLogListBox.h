// CFlatLogListBox: the log list of the manager's and the test tools' log panes: a plain list of
// lines with a flat one-pixel border whose colours follow the command-bar paint theme. A line may
// stand for a longer text, which a double-click (or Enter) on it opens. Window thread only.
#pragma once

#include <QColor>
#include <QListWidget>

class CFlatLogListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit CFlatLogListBox(QWidget* parent = nullptr);

  // Border colour of the top-left edges (true) or the bottom-right edges (false) for the paint
  // theme in force (0 Office 2000, 1 Office XP, 2 Office 2003, 3 native Windows XP).
  virtual QColor GetBorderColor(bool topLeft) const;
  void SetPaintTheme(int theme);
  int PaintTheme() const { return m_nTheme; }

  // Appends a line and scrolls so that the last line is in view.
  void AddLine(const QString& line, const QString& detail = {});
  // The longer text a line stands for (empty for most lines), and setting it on a line made
  // elsewhere.
  static QString Detail(const QListWidgetItem* line);
  static void SetDetail(QListWidgetItem* line, const QString& detail);
  // Shows the detail of a line in a read-only dialog captioned as SetDetailCaption says (the
  // pane's title); nothing for a line without one. A double-click or Enter on a line comes here.
  void OpenLine(QListWidgetItem* line);
  void SetDetailCaption(const QString& caption) { m_strDetailCaption = caption; }

  // The text a tooltip shows for the line under a point of the viewport: the whole line, broken at
  // blanks into lines of about kToolTipWidth pixels, when the pane cuts it at its edge; empty when
  // the line is shown whole (or none is there).
  QString ToolTipAt(const QPoint& viewportPoint) const;
  static constexpr int kToolTipWidth = 600;

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  int m_nTheme = 0;
  QString m_strDetailCaption;
};
