#include "ColumnFit.h"

#include <algorithm>
#include <cstdint>

std::vector<int> FitColumnWidths(const std::vector<ColumnShare>& columns, int available) {
  const size_t n = columns.size();
  std::vector<int> widths(n, 0);
  // Columns held at their minimum, because their share would be smaller.
  std::vector<bool> held(n, false);
  for (size_t i = 0; i < n; ++i) held[i] = !columns[i].shown;
  for (;;) {
    int64_t rest = available;
    int64_t weights = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!columns[i].shown) continue;
      if (held[i])
        rest -= columns[i].minimum;
      else
        weights += std::max(columns[i].weight, 0);
    }
    bool changed = false;
    for (size_t i = 0; i < n; ++i) {
      if (held[i]) continue;
      const int64_t share = (rest > 0 && weights > 0) ? rest * std::max(columns[i].weight, 0) / weights : 0;
      if (share < columns[i].minimum) {
        held[i] = true;
        changed = true;
      }
    }
    if (changed) continue;
    // Every free column's share is at least its minimum: hand out the shares, and the pixels the
    // division left over to the last free columns, one each.
    int last = -1;
    int64_t given = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!columns[i].shown) continue;
      if (held[i]) {
        widths[i] = columns[i].minimum;
        continue;
      }
      widths[i] = static_cast<int>(weights > 0 ? rest * std::max(columns[i].weight, 0) / weights : 0);
      given += widths[i];
      last = static_cast<int>(i);
    }
    for (int64_t left = rest - given; left > 0 && last >= 0; --last) {
      if (!columns[static_cast<size_t>(last)].shown || held[static_cast<size_t>(last)]) continue;
      ++widths[static_cast<size_t>(last)];
      --left;
    }
    return widths;
  }
}
