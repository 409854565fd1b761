#include "support/bacnet_peer_decoder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <iomanip>
#include <sstream>

#include "support/command.h"

namespace {

const std::string kPeerDir = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer";

std::string hex(const bacnet_frames::Octets& o) {
  std::ostringstream out;
  for (uint8_t b : o) out << std::hex << std::setw(2) << std::setfill('0') << (int)b;
  return out.str();
}

}  // namespace

bool peerDecoderAvailable() {
  struct stat st;
  return system("command -v node >/dev/null") == 0 &&
         stat((kPeerDir + "/node_modules/@bacnet-js/client").c_str(), &st) == 0;
}

std::vector<nlohmann::json> peerDecode(const std::string& kind, const std::vector<bacnet_frames::Octets>& data) {
  // Times come back as dates of the local time zone: read them in UTC.
  std::vector<std::string> argv = {"env", "TZ=UTC", "node", kPeerDir + "/decode.js", kind};
  for (const bacnet_frames::Octets& d : data) argv.push_back(hex(d));
  CommandResult r = runCommand(argv);
  std::vector<nlohmann::json> out;
  if (r.exitCode != 0) return out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}
