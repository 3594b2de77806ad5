// What a program tells of the lines of one settings file that its read did not take as written
// (config.ini, Face.ini), by one rule for every such file and every program: the first few notes
// are lines of their own, then one line counts them all and carries the whole list, so that the
// notes of one file never crowd out another's in a log pane, and a file of millions of such lines
// costs a bounded text. Pure code; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velto {

class LineNotes {
 public:
  // Notes that are lines of their own; past them one line counts them all.
  static constexpr std::size_t kShown = 3;
  // Notes kept in full in the whole list; past them the lines are only counted.
  static constexpr std::size_t kKept = 10000;

  // False once kKept notes are held: the caller may then count a line (Add with any text, or
  // Count) without writing its note.
  bool Wants() const { return m_kept.size() < kKept; }
  void Add(std::string note);
  void Count() { ++m_more; }

  bool empty() const { return m_kept.empty(); }
  std::size_t Total() const { return m_kept.size() + m_more; }
  const std::vector<std::string>& Kept() const { return m_kept; }
  std::size_t More() const { return m_more; }
  // Whether there are more notes than kShown: then CountingLine and List are told.
  bool Counted() const { return Total() > kShown; }

  // The notes that are lines of their own: the first kShown.
  std::vector<std::string> Shown() const;
  // The line after them that counts them all and says where the whole list opens (a double-click
  // on it), for file, then the sentence after (may be empty).
  std::string CountingLine(const std::string& file, const std::string& after) const;
  // The whole list the counting line opens: every kept note with its line number and why, the
  // lines past them counted (holder names what holds them as written: the kept copy, the file),
  // then closing after a blank line (may be empty).
  std::string List(const std::string& file, const std::string& holder, const std::string& closing) const;

 private:
  std::vector<std::string> m_kept;
  std::size_t m_more = 0;
};

}  // namespace velto
