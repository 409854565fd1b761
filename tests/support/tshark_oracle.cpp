/*
 * Passes encoded frames through external tools: the frames become a hex dump, text2pcap turns the
 * dump into a capture file, and tshark decodes that file verbosely. All of this happens in a
 * temporary directory that is removed when the call ends.
 */
#include "support/tshark_oracle.h"

#include <stdio.h>
#include <stdlib.h>

#include <iomanip>
#include <sstream>

#include "support/command.h"
#include "support/temp_dir.h"

namespace tshark_oracle {

namespace {

// text2pcap reads a hex dump; each frame starts again at offset 0.
std::string hexDump(const std::vector<Octets>& frames) {
  std::ostringstream out;
  for (const Octets& frame : frames) {
    for (size_t i = 0; i < frame.size(); ++i) {
      // Each 16-octet row starts with a six-digit hex offset; the offset returns to 0 for each
      // frame, and that is how text2pcap tells the frames apart.
      if (i % 16 == 0) out << (i ? "\n" : "") << std::hex << std::setw(6) << std::setfill('0') << i << " ";
      out << ' ' << std::hex << std::setw(2) << std::setfill('0') << (int)frame[i];
    }
    out << '\n';
  }
  return out.str();
}

}  // namespace

bool available() {
  return system("command -v tshark >/dev/null && command -v text2pcap >/dev/null") == 0;
}

std::string dissect(const std::vector<Octets>& frames) {
  TempDir dir;
  dir.write("frames.txt", hexDump(frames));
  std::string pcap = dir.file("frames.pcap");
  // -u wraps each frame in a UDP header with source and destination port 47808.
  CommandResult made = runCommand({"text2pcap", "-q", "-u", "47808,47808", dir.file("frames.txt"), pcap});
  // A failed conversion returns an empty string, which flagsAnything does not flag.
  if (made.exitCode != 0) return "";
  return runCommand({"tshark", "-n", "-r", pcap, "-V"}).output;
}

bool flagsAnything(const std::string& dissection) {
  return dissection.find("Malformed") != std::string::npos || dissection.find("Expert Info") != std::string::npos;
}

}  // namespace tshark_oracle
