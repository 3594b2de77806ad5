/*
 * Routes every stored-file report through one process-wide sink; a thread that holds reports
 * queues them in its own list until its outermost release delivers them in the order told.
 */
#include "StoredReport.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace velto {

namespace {

// Function-local, so that a report told by a constructor of another file's global object finds
// them made.
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void(const std::string&)>& Sink() {
  static std::function<void(const std::string&)> sink;
  return sink;
}

thread_local int t_holds = 0;
thread_local std::vector<std::string> t_held;

void Deliver(const std::string& text) {
  // The sink is copied under the lock and called after it is released, so a sink may replace the
  // sink or tell again without deadlock.
  std::function<void(const std::string&)> report;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    report = Sink();
  }
  if (report)
    report(text);
  else
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
}

}  // namespace

void SetStoredFileReport(std::function<void(const std::string& text)> report) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(report);
}

void TellStoredFile(const std::string& text) {
  if (t_holds > 0)
    t_held.push_back(text);
  else
    Deliver(text);
}

void HoldStoredFileReports() { ++t_holds; }

void ReleaseStoredFileReports() {
  // A release without a hold does nothing; an inner release only lowers the count.
  if (t_holds == 0 || --t_holds > 0) return;
  std::vector<std::string> held;
  held.swap(t_held);
  for (const std::string& text : held) Deliver(text);
}

}  // namespace velto
