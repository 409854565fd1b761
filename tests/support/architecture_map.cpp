/*
 * Reads docs/architecture.md from the source tree and extracts parts of it. It can return the
 * lines under a "## " heading, or a pipe table in such a section as rows keyed by header titles.
 * threadTable applies this to the Threads section.
 */
#include "support/architecture_map.h"

#include <sstream>

#include "support/read_file.h"

std::string architectureDoc() { return readFile(std::string(VAZA_SOURCE_DIR) + "/docs/architecture.md"); }

std::string trimmed(const std::string& text, const char* around) {
  const auto first = text.find_first_not_of(around);
  const auto last = text.find_last_not_of(around);
  // For example, trimmed("  a b ", " ") gives "a b", and text made only of these characters gives
  // "".
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<std::string> docSection(const std::string& doc, const std::string& heading) {
  std::vector<std::string> lines;
  std::stringstream in(doc);
  bool inSection = false;
  for (std::string line; std::getline(in, line);) {
    // Any "## " line ends the current section, and only an exact whole-line match starts the
    // wanted one. "### " subheadings do not match, so they stay inside the section.
    if (line.rfind("## ", 0) == 0) {
      inSection = line == heading;
      continue;
    }
    if (inSection) lines.push_back(line);
  }
  return lines;
}

std::vector<std::map<std::string, std::string>> docTable(const std::string& doc, const std::string& heading) {
  std::vector<std::map<std::string, std::string>> rows;
  std::vector<std::string> header;
  for (const std::string& line : docSection(doc, heading)) {
    if (line.rfind("|", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream row(line.substr(1));
    // Dropping the leading pipe and splitting on '|' turns "| A | B |" into "A" and "B", with no
    // empty cell for the trailing pipe.
    for (std::string cell; std::getline(row, cell, '|');) cells.push_back(trimmed(cell, " "));
    if (header.empty()) {
      header = cells;
      continue;
    }
    // Skips the separator row such as "|---|:-:|", and also any row whose first cell is empty.
    if (cells.empty() || cells[0].find_first_not_of("-: ") == std::string::npos) continue;
    std::map<std::string, std::string>& byTitle = rows.emplace_back();
    // Cells beyond the header are dropped, and missing cells leave their title absent from the
    // row.
    for (std::size_t i = 0; i < cells.size() && i < header.size(); ++i) byTitle[header[i]] = cells[i];
  }
  return rows;
}

std::vector<std::map<std::string, std::string>> threadTable(const std::string& doc) {
  return docTable(doc, "## Threads");
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}
