/*
 * Reads the file in binary mode through its stream buffer; an unopened file yields an empty
 * string.
 */
#include "support/read_file.h"

#include <fstream>
#include <sstream>

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}
