// The Windows profile (SystemRoot()/windows/win.ini) and private-profile files, with the Win32
// calls of the same names. Any thread or process: a write is made under a lock of the file's
// folder and replaces the file atomically; a read sees either the old or the new file.
// The files are read and written by the one account of ini lines (IniAccount.h): section and key
// names compare without regard to ASCII case; leading and trailing blanks of names and values are
// dropped; lines starting with ';' are comments and are kept on rewrite, as is a UTF-8 byte-order
// mark at the start of the file (read past, so the first header is found); a file in UTF-16 with
// its mark is read as its text (in UTF-8 here) and written back in UTF-16.
#pragma once

#include "WinLastError.h"
#include "WinTypes.h"

// keyName null: every key of the section, each with its zero, then a final zero; appName null:
// every section name the same way. Otherwise the value or the default. Returns the characters
// stored without the final zero; a value cut to fit returns size - 1 (size - 2 for lists).
DWORD GetPrivateProfileString(const char* appName, const char* keyName, const char* defaultValue, char* returnedString,
                              DWORD size, const char* fileName);
UINT GetPrivateProfileInt(const char* appName, const char* keyName, int defaultValue, const char* fileName);
// keyName null deletes the section; value null deletes the key. FALSE with GetLastError when
// the file cannot be written, and ERROR_INVALID_PARAMETER, the file left as it was, for names or
// a value that would not read back as written (velto::ini::WriteRefusal: a line break or a byte
// no text holds anywhere, '=' in a key or a key starting with '[', ';', '#' or "/*", ']' in a
// section, blanks at the ends of a name). A value with blanks at its ends or a pair of quotes
// around it is written in double quotes, which the reads take off again.
BOOL WritePrivateProfileString(const char* appName, const char* keyName, const char* value, const char* fileName);

// The same on the Windows profile win.ini.
DWORD GetProfileString(const char* appName, const char* keyName, const char* defaultValue, char* returnedString,
                       DWORD size);
UINT GetProfileInt(const char* appName, const char* keyName, int defaultValue);
BOOL WriteProfileString(const char* appName, const char* keyName, const char* value);
