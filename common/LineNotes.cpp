/*
 * Collects notes about lines a read did not take as written, keeping up to kKept in full and only
 * counting the rest. Shown, CountingLine and List then build the texts a log pane shows from that
 * one record.
 */
#include "LineNotes.h"

#include <algorithm>
#include <utility>

namespace velto {

void LineNotes::Add(std::string note) {
  // Once kKept notes are held, the text is dropped and only m_more grows.
  if (Wants())
    m_kept.push_back(std::move(note));
  else
    ++m_more;
}

std::vector<std::string> LineNotes::Shown() const {
  return {m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(std::min(kShown, m_kept.size()))};
}

std::string LineNotes::CountingLine(const std::string& file, const std::string& after) const {
  const std::string count = std::to_string(Total());
  const std::string shown = std::to_string(std::min(kShown, m_kept.size()));
  // The double-click count is "all" only when nothing was merely counted; with 10000 kept and 5
  // more, it says "the first 10000".
  return file + " is not read as written: " + count + " of its lines are not taken as written; the lines above " +
         "name the first " + shown + ", and a double-click on this line shows " +
         (m_more == 0 ? "all " + count : "the first " + std::to_string(m_kept.size())) +
         " with their line numbers and why." + (after.empty() ? "" : " " + after);
}

std::string LineNotes::List(const std::string& file, const std::string& holder, const std::string& closing) const {
  std::string list = file + ": " + std::to_string(Total()) +
                     " of its lines are not taken as written, each named here with its line number and why.\n\n";
  for (const std::string& note : m_kept) list += note + "\n";
  // Lines that were only counted get one closing sentence that names the holder.
  if (m_more > 0)
    list += "... and " + std::to_string(m_more) + " more lines after these are not taken as written either; " + holder +
            " holds them as written.\n";
  if (!closing.empty()) list += "\n" + closing;
  return list;
}

}  // namespace velto
