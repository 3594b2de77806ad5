/*
 * Keeps every line the stored-file report sends while a StoredReportCapture lives, and provides
 * helpers for tests of interrupted writes. The constructor installs a sink that appends each line
 * to a vector under a mutex. Lines copies that vector under the same lock, and Count and Text work
 * from that copy. CutWriteInPlace runs the write in a forked child that kills itself half way, so
 * the parent can check that a journal was left.
 */
#include "StoredReportCapture.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "StoredJournal.h"
#include "StoredReport.h"

namespace velto_test {

StoredReportCapture::StoredReportCapture() : m_shared(std::make_shared<Shared>()) {
  // The lambda holds its own copy of the shared_ptr, so the mutex and lines stay alive as long as
  // the sink keeps the lambda, even past this object.
  velto::SetStoredFileReport([shared = m_shared](const std::string& text) {
    const std::lock_guard<std::mutex> lock(shared->mutex);
    shared->lines.push_back(text);
  });
}

StoredReportCapture::~StoredReportCapture() { velto::SetStoredFileReport(nullptr); }

std::vector<std::string> StoredReportCapture::Lines() const {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  return m_shared->lines;
}

std::size_t StoredReportCapture::Count(const std::string& part) const {
  std::size_t n = 0;
  // Count works on the copy from Lines, so the mutex is not held while searching.
  for (const std::string& line : Lines())
    if (line.find(part) != std::string::npos) ++n;
  return n;
}

std::string StoredReportCapture::Text() const {
  std::string text;
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

void StoredReportCapture::Clear() {
  const std::lock_guard<std::mutex> lock(m_shared->mutex);
  m_shared->lines.clear();
}

namespace {

int KillHalfWay(velto::stored::InPlaceStep step) {
  // Only the HalfWritten step kills the process; every other step returns 0 and lets the write go
  // on.
  if (step == velto::stored::InPlaceStep::HalfWritten) ::raise(SIGKILL);
  return 0;
}

}  // namespace

bool CutWriteInPlace(const std::string& path, const std::string& data, velto::StoredKind kind) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    velto::stored::SetInPlaceFaultHook(KillHalfWay);
    velto::StoredWriteOptions options;
    options.kind = kind;
    velto::WriteStoredFile(path, data, options);
    ::_exit(0);
  }
  int status = 0;
  // A failed fork, or a waitpid that does not return this child, gives false.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return false;
  struct stat st {};
  // The result is true only for a child ended by SIGKILL that left its journal; lstat means a
  // journal that is itself a link also counts.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL &&
         ::lstat(velto::stored::JournalPathOf(velto::StoredWriteTarget(path)).c_str(), &st) == 0;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search goes on after each match, so matches do not overlap: "aaaa" with part "aa" counts
  // 2.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace velto_test
