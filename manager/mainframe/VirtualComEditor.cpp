// The device list's delegates and the view's handling of the Virtual COM editor: committed as
// Enter commits it before a command runs, closed the proper way before the list is rebuilt, and
// opened again afterwards with what was typed.
#include "VirtualComEditor.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QStyle>

#include "PortRecord.h"
#include "QuintaroView.h"

namespace {

// Set on an editor once it was committed or closed: nothing may commit it again.
constexpr const char* kEditorDone = "veltoEditorDone";

}  // namespace

void ReportDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  option->state &= ~QStyle::State_HasFocus;
}

QWidget* VirtualComDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const {
  auto* combo = new QComboBox(parent);
  combo->setEditable(true);
  // Completion would turn a typed "COM" into "COM1", and Enter would add a typed text to the list.
  combo->setCompleter(nullptr);
  combo->setInsertPolicy(QComboBox::NoInsert);
  CVirtualComItem::FillChoices();
  for (const auto& [text, n] : CVirtualComItem::Choices()) combo->addItem(text, n);
  // A number picked from the list is taken at once, as a choice list's pick is. Enter on a typed
  // text that names a choice comes here too, after the delegate's own key handling queued the
  // commit of Enter: this waits its turn and commits only an editor nothing committed yet.
  auto* self = const_cast<VirtualComDelegate*>(this);
  connect(combo, &QComboBox::activated, self, [self, combo] {
    QMetaObject::invokeMethod(
        self,
        [self, editor = QPointer<QComboBox>(combo)] {
          if (!editor || editor->property(kEditorDone).toBool()) return;
          emit self->commitData(editor);
          emit self->closeEditor(editor);
        },
        Qt::QueuedConnection);
  });
  return combo;
}

void VirtualComDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  auto* combo = static_cast<QComboBox*>(editor);
  // The list opens at the cell's number.
  const QString shown = index.data(Qt::DisplayRole).toString();
  combo->setCurrentIndex(combo->findText(shown));
  combo->setCurrentText(shown);
  // A typed number replaces the one shown, as in a spreadsheet cell, instead of being appended to it.
  combo->lineEdit()->selectAll();
}

void VirtualComDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
  MarkDone(editor);
  model->setData(index, static_cast<QComboBox*>(editor)->currentText(), Qt::EditRole);
}

void VirtualComDelegate::MarkDone(QWidget* editor) {
  if (editor) editor->setProperty(kEditorDone, true);
}

// ---- the view's side ----

void CQuintaroView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  VirtualComDelegate::MarkDone(editor);
  QTableView::closeEditor(editor, hint);
}

QComboBox* CQuintaroView::OpenEditor(QModelIndex* cell) const {
  if (state() != QAbstractItemView::EditingState) return nullptr;
  // The cell edited is the current one; any other row is looked at too, as a caller may have moved
  // the current row meanwhile.
  QModelIndex at = currentIndex().sibling(currentIndex().row(), COLUMN_VIRTUAL_COM);
  auto* editor = qobject_cast<QComboBox*>(indexWidget(at));
  for (int row = 0; !editor && row < m_model->rowCount(); ++row) {
    at = m_model->index(row, COLUMN_VIRTUAL_COM);
    editor = qobject_cast<QComboBox*>(indexWidget(at));
  }
  if (editor && cell) *cell = at;
  return editor;
}

void CQuintaroView::CommitOpenEditor() {
  if (QComboBox* editor = OpenEditor(nullptr)) {
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
  }
}
