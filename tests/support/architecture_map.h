#pragma once

// The map of threads, locks and timers in docs/architecture.md, read from the
// source tree as its tables: the unit checks of the locks and the timers and
// the end-to-end check of the running gateway's threads read it alike.

#include <map>
#include <string>
#include <vector>

// docs/architecture.md of the source tree (VAZA_SOURCE_DIR); empty when it
// cannot be read.
std::string architectureDoc();

// The lines of the section that starts with `heading` ("## Threads"), up to
// the next.
std::vector<std::string> docSection(const std::string& doc, const std::string& heading);

// The rows of the table in the section that starts with `heading`, each cell
// under its column's title.
std::vector<std::map<std::string, std::string>> docTable(const std::string& doc, const std::string& heading);

// The rows of the "Threads" table.
std::vector<std::map<std::string, std::string>> threadTable(const std::string& doc);

// `text` without the characters of `around` at either end.
std::string trimmed(const std::string& text, const char* around = " `");

// The lines where the map and the code disagree, each ended by a newline, as
// one failure message.
std::string joined(const std::vector<std::string>& lines);
