#include "StringTable.h"

#include <atomic>

namespace velto::ui {
namespace {

struct Table {
  const StringEntry* entries;
  std::size_t count;
};

std::atomic<const Table*> g_table{nullptr};

const StringEntry* Find(UINT id) {
  const Table* table = g_table.load(std::memory_order_acquire);
  if (!table) return nullptr;
  for (std::size_t i = 0; i < table->count; ++i) {
    if (table->entries[i].id == id) return &table->entries[i];
  }
  return nullptr;
}

}  // namespace

void SetStringTable(const StringEntry* entries, std::size_t count) {
  // Tables are installed a handful of times per run; the old descriptor is kept alive on purpose
  // so that a reader on another thread never sees it freed.
  g_table.store(new Table{entries, count}, std::memory_order_release);
}

bool HasString(UINT id) { return Find(id) != nullptr; }

QString LoadString(UINT id) {
  const StringEntry* entry = Find(id);
  return entry ? QString::fromUtf8(entry->text) : QString();
}

}  // namespace velto::ui
