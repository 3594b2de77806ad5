// The COM-port database: which COM numbers (1..256) are claimed. Any thread of any process.
// The bit map lives in the registry value HKLM\SYSTEM\CurrentControlSet\Control\COM Name Arbiter
// "ComDB" (REG_BINARY, 32 bytes, bit n-1 = COM n), so `reg query` shows it; each call is atomic
// across processes. A handle is only a ticket: it holds no lock between calls.
#pragma once

#include "WinError.h"
#include "WinTypes.h"

using HCOMDB = void*;
using PHCOMDB = HCOMDB*;

#define HCOMDB_INVALID_HANDLE_VALUE (static_cast<HCOMDB>(nullptr))

constexpr DWORD COMDB_MIN_PORTS_ARBITRATED = 256;
constexpr DWORD COMDB_MAX_PORTS_ARBITRATED = 256;
constexpr ULONG CDB_REPORT_BITS = 0;
constexpr ULONG CDB_REPORT_BYTES = 1;
constexpr LONG ERROR_SHARING_VIOLATION = 32;

// ERROR_SUCCESS with *comdb set, or ERROR_BADDB/ERROR_ACCESS_DENIED with *comdb
// HCOMDB_INVALID_HANDLE_VALUE.
LONG ComDBOpen(HCOMDB* comdb);
LONG ComDBClose(HCOMDB comdb);

// buffer null: *maxPortsReported = 256 (the database size). Otherwise CDB_REPORT_BITS fills
// bufferSize bytes of the bit map (at most 32; COM n is bit (n-1)%8 of byte (n-1)/8) and
// CDB_REPORT_BYTES one byte per port (1 claimed, 0 free, at most 256); *maxPortsReported (may
// be null) gets the number of ports reported.
LONG ComDBGetCurrentPortUsage(HCOMDB comdb, BYTE* buffer, DWORD bufferSize, ULONG reportType, DWORD* maxPortsReported);
// Claims COM comNumber (1..256). A claimed number gives ERROR_SHARING_VIOLATION unless
// forceClaim; *forced (may be null) tells whether the number was already claimed.
LONG ComDBClaimPort(HCOMDB comdb, DWORD comNumber, BOOL forceClaim, BOOL* forced);
LONG ComDBReleasePort(HCOMDB comdb, DWORD comNumber);
// Claims the lowest free number and stores it in *comNumber; ERROR_NO_MORE_ITEMS when full.
LONG ComDBClaimNextFreePort(HCOMDB comdb, DWORD* comNumber);
