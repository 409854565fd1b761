#include "support/tshark_oracle.h"

#include <stdio.h>
#include <stdlib.h>

#include <iomanip>
#include <sstream>

#include "bacnet/stack/codec_primitives.h"
#include "support/command.h"
#include "support/temp_dir.h"

namespace tshark_oracle {

namespace {

// text2pcap reads a hex dump; each frame starts again at offset 0.
std::string hexDump(const std::vector<Octets>& frames) {
  std::ostringstream out;
  for (const Octets& frame : frames) {
    for (size_t i = 0; i < frame.size(); ++i) {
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

Octets readPropertyAck(uint32_t objid, uint32_t pid, const Octets& values) {
  Octets apdu(32);
  uint8_t* p = apdu.data();
  *p++ = 0x30;  // ComplexACK
  *p++ = 0x01;  // invoke id
  *p++ = 0x0C;  // ReadProperty
  p = etagOBJECTID(p, 0x08, objid);
  p = eDWORDcontext(p, pid, 1, false);
  *p++ = 0x3E;
  apdu.resize((size_t)(p - apdu.data()));
  apdu.insert(apdu.end(), values.begin(), values.end());
  apdu.push_back(0x3F);
  size_t total = 4 + 2 + apdu.size();
  Octets frame = {0x81, 0x0A, (uint8_t)(total >> 8), (uint8_t)total, 0x01, 0x00};
  frame.insert(frame.end(), apdu.begin(), apdu.end());
  return frame;
}

std::string dissect(const std::vector<Octets>& frames) {
  TempDir dir;
  dir.write("frames.txt", hexDump(frames));
  std::string pcap = dir.file("frames.pcap");
  CommandResult made = runCommand({"text2pcap", "-q", "-u", "47808,47808", dir.file("frames.txt"), pcap});
  if (made.exitCode != 0) return "";
  return runCommand({"tshark", "-n", "-r", pcap, "-V"}).output;
}

bool flagsAnything(const std::string& dissection) {
  return dissection.find("Malformed") != std::string::npos || dissection.find("Expert Info") != std::string::npos;
}

}  // namespace tshark_oracle
