// The Windows 98/Me port keys that stand for a virtual port there: written per port, deleted when
// the driver is uninstalled. Calling thread only.
#pragma once

namespace pivenna {

// Writes the two keys of the first free number from n on, under key index n - 2.
void CreateLegacyPort(int n);
// Deletes every "Enum\Root\Ports\Tervosk_Virtual_COM%03d" key; false when one could not be deleted.
bool DeleteLegacyPortKeys();

}  // namespace pivenna
