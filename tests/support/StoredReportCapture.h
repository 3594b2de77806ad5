// What the files a test reads and writes tell their user (StoredReport.h), kept while one of
// these lives instead of going to the program's sink; and a write in place cut short, as a kill -9
// in the middle of a save leaves it, for the next read to take back.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "StoredFile.h"

namespace velto_test {

class StoredReportCapture {
 public:
  StoredReportCapture();
  ~StoredReportCapture();
  StoredReportCapture(const StoredReportCapture&) = delete;
  StoredReportCapture& operator=(const StoredReportCapture&) = delete;

  // Every line told so far, in order (from any thread).
  std::vector<std::string> Lines() const;
  // How many of them hold part.
  std::size_t Count(const std::string& part) const;
  // Each line on one, for a failure's message.
  std::string Text() const;
  void Clear();

 private:
  struct Shared {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Shared> m_shared;
};

// Writes data over the file at path (which must be written in place: give it another hard link)
// in a child process that is killed half way; true when it was, and left the journal of the cut
// write beside the file's target.
bool CutWriteInPlace(const std::string& path, const std::string& data,
                     velto::StoredKind kind = velto::StoredKind::Settings);

// How often part stands in text.
std::size_t Occurrences(const std::string& text, const std::string& part);

}  // namespace velto_test
