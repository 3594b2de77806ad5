// The Windows profile (SystemRoot()/windows/win.ini) and private-profile files, with the Win32
// calls of the same names. Any thread or process: a write is made under a lock of the file's
// folder and replaces the file atomically; a read sees either the old or the new file.
// Section and key names compare without regard to ASCII case; leading and trailing blanks of
// names and values are dropped; lines starting with ';' are comments and are kept on rewrite, as
// is a UTF-8 byte-order mark at the start of the file (read past, so the first header is found).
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
// the file cannot be written, and ERROR_INVALID_PARAMETER for text that would add lines of its
// own (a line break anywhere, '=' in a key or a key starting with '[' or ';', ']' in a section).
BOOL WritePrivateProfileString(const char* appName, const char* keyName, const char* value, const char* fileName);

// The same on the Windows profile win.ini.
DWORD GetProfileString(const char* appName, const char* keyName, const char* defaultValue, char* returnedString,
                       DWORD size);
UINT GetProfileInt(const char* appName, const char* keyName, int defaultValue);
BOOL WriteProfileString(const char* appName, const char* keyName, const char* value);
