// A fresh system root for one test: a mkdtemp folder set as VELTO_ROOT while the object lives,
// removed with everything in it afterwards, and the VELTO_ROOT from before put back (so nothing
// after the test falls back to the user's own system root). Test thread only.
#pragma once

#include <string>

namespace velto_test {

class TempSystemRoot {
 public:
  // prefix names the folder under /tmp ("velto-dh" gives /tmp/velto-dh-XXXXXX).
  explicit TempSystemRoot(const std::string& prefix = "velto-test");
  ~TempSystemRoot();
  TempSystemRoot(const TempSystemRoot&) = delete;
  TempSystemRoot& operator=(const TempSystemRoot&) = delete;

  // Empty when the folder could not be made (the constructor has then failed the test).
  const std::string& Path() const { return m_path; }
  std::string File(const std::string& relative) const { return m_path + "/" + relative; }

 private:
  std::string m_path;
  bool m_hadRoot = false;
  std::string m_oldRoot;
};

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces a file with text.
void WriteWholeFile(const std::string& path, const std::string& text);
// What stands at a path, to compare before and after a program ran, or a file kept aside with
// what stood there: "nothing", "link to TARGET", "FIFO", "folder" or "file MODE CONTENT" (the
// permission bits in decimal; without them when withMode is false, as a kept copy has its own).
std::string WhatStandsAt(const std::string& path, bool withMode = true);

}  // namespace velto_test
