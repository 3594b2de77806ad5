/*
 * Maps a Windows error code to a fixed English message through one switch; codes not listed get a
 * generic text, so the result is never empty.
 */
#include "WinErrorText.h"

namespace velto {

std::string WinErrorText(DWORD error) {
  switch (error) {
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 5: return "Access is denied.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 13: return "The data is invalid.";
    case 31: return "A device attached to the system is not functioning.";
    // The adjacent literals form one string.
    case 71:
      return "No more connections can be made to this remote computer at this time because there are already as "
             "many connections as the computer can accept.";
    case 87: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 121: return "The semaphore timeout period has expired.";
    case 1009: return "The configuration registry database is corrupt.";
    case 1013: return "The configuration registry key could not be written.";
    case 1167: return "The device is not connected.";
    case 1450: return "Insufficient system resources exist to complete the requested service.";
    // A code without a message, e.g. 1168 or 0, gives "Error 1168." or "Error 0.".
    default: return "Error " + std::to_string(error) + ".";
  }
}

}  // namespace velto
