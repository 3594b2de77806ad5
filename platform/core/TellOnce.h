// What a program tells of its files (one that cannot be read, written or kept aside) it tells once
// per run for each file and reason, however often it looks again: a Search, a repaint or a save
// every second must not fill the log with the same line. A program keeps one of these for the run
// (a layer without a program object keeps a static one). Any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace velto {

class TellOnce {
 public:
  // True the first time it is asked about this file and reason, false after.
  bool First(const std::string& file, const std::string& reason) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_told.emplace(file, reason).second;
  }

 private:
  std::mutex m_mutex;
  std::set<std::pair<std::string, std::string>> m_told;  // guarded by m_mutex
};

}  // namespace velto
