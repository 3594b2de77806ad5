// The delegates of the device list: the plain cells, and the in-place choice list of the Virtual
// COM cell with the rule that an editor is committed once (a second commit of an editor the view
// released is what Qt warns about, and a reset of the list must not drop what is typed). Window
// thread.
#pragma once

#include <QStyledItemDelegate>

// The report marks its current row by selection only: the style's focus frame around the current
// cell stayed behind as a grey box in the Connect cell after every refresh.
class ReportDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// The in-place choice list of the Virtual COM cell. What is typed into it is judged when it is
// committed (CVirtualComItem::ReadTyped), exactly as typed.
class VirtualComDelegate : public ReportDelegate {
 public:
  using ReportDelegate::ReportDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

  // Marks an editor as committed or closed: nothing commits it again.
  static void MarkDone(QWidget* editor);
};
