// The parts the password dialogs share: a password entry named after its control, and the form
// above an OK/Cancel row whose buttons carry the names the scripted tests find them by, wide
// enough for the title. Window thread.
#pragma once

#include <functional>

class QDialog;
class QFormLayout;
class QLineEdit;
class QWidget;

QLineEdit* MakePasswordEdit(QWidget* parent, const char* name);

// Lays out the dialog: the form, then OK ("IDOK", runs onOk, which decides whether the dialog
// closes) and Cancel ("IDCANCEL", rejects).
void LayOutPasswordForm(QDialog* dialog, QFormLayout* form, std::function<void()> onOk);

// Makes the dialog wide enough for its window title to show whole in the title bar.
void FitWidthToTitle(QDialog* dialog);
