#include "DeviceList.h"

#include <atomic>

namespace {
// Read by reader threads (Send marks) while the window thread sets it when the view comes and goes.
std::atomic<IDeviceList*> g_deviceList{nullptr};
}  // namespace

IDeviceList* DeviceList() { return g_deviceList.load(std::memory_order_acquire); }
void SetDeviceList(IDeviceList* list) { g_deviceList.store(list, std::memory_order_release); }
