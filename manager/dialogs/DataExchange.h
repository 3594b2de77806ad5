// The class library's data exchange for unsigned numbers in edit boxes: the text is read, checked
// and range-checked with the library's standard messages. Window thread only.
#pragma once

#include <QString>

#include "WinTypes.h"

class QLineEdit;

// FALSE (after "Please enter an unsigned integer.") when the text is not an unsigned number.
BOOL DDX_TextUnsigned(QLineEdit* edit, DWORD& value);
// FALSE (after "Please enter an integer between low and high.") when value is outside the range.
BOOL DDV_MinMaxUnsigned(QLineEdit* edit, DWORD value, DWORD low, DWORD high);
// FALSE (after a message that names the field, its label without the colon) when value is not a
// port number, 1 to 65535.
BOOL DDV_PortNumber(QLineEdit* edit, DWORD value, const QString& fieldName);
QString PortNumberMessage(const QString& fieldName);
