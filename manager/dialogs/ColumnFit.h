// Column widths that fill a list's width, as a report with automatic column sizing lays them out:
// every shown column gets a share of the width in proportion to its weight, and none gets less
// than its minimum (its title, or the text it must show whole). Pure arithmetic; any thread.
#pragma once

#include <vector>

struct ColumnShare {
  int weight = 0;   // the column's proportion of the width
  int minimum = 0;  // pixels it never goes below
  bool shown = true;
};

// One width per column (0 for a hidden one). When the minimums fit, the shown widths add up to
// exactly `available`; when they do not, each shown column gets its minimum.
std::vector<int> FitColumnWidths(const std::vector<ColumnShare>& columns, int available);
