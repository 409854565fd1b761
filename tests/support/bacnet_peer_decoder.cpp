/*
 * Runs tests/bacnet_peer/decode.js under node as an offline decoder. Each service data is passed
 * as a hex argument, and one JSON line is read back for each.
 */
#include "support/bacnet_peer_decoder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <sstream>

#include "support/command.h"

namespace {

const std::string kPeerDir = std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer";

}  // namespace

bool peerDecoderAvailable() {
  struct stat st;
  // Needs both node on the PATH and the client package directory; the package is only checked for
  // existence.
  return system("command -v node >/dev/null") == 0 &&
         stat((kPeerDir + "/node_modules/@bacnet-js/client").c_str(), &st) == 0;
}

std::vector<nlohmann::json> peerDecode(const std::string& kind, const std::vector<Octets>& data) {
  // Times come back as dates of the local time zone: read them in UTC.
  std::vector<std::string> argv = {"env", "TZ=UTC", "node", kPeerDir + "/decode.js", kind};
  for (const Octets& d : data) argv.push_back(hex(d));
  CommandResult r = runCommand(argv);
  std::vector<nlohmann::json> out;
  // A failing script gives an empty list; otherwise each non-empty line is parsed with exceptions
  // enabled, so a non-JSON line throws.
  if (r.exitCode != 0) return out;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}
