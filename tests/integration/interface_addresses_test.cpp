// getIPAddresses against real interfaces: each case builds its interfaces in a
// network namespace of its own and looks them up from a thread that joined
// that namespace. Needs root.
#include "integration/interface_addresses.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "application/comm_config.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/fr.h"
#include "support/command.h"

namespace {

// Creates a network namespace with a name of its own through `ip netns add` and deletes it on
// destruction, but only when the add succeeded, so a failed setup never deletes a namespace it did
// not make.
class ScratchNamespace {
 public:
  ScratchNamespace() {
    std::random_device random;
    // Process id plus a random number below 100000 keeps the names of test processes running side
    // by side apart.
    name_ = "vzu" + std::to_string(getpid()) + "-" + std::to_string(random() % 100000);
    created_ = runCommand({"ip", "netns", "add", name_}).exitCode == 0;
  }
  ~ScratchNamespace() {
    if (created_) runCommand({"ip", "netns", "del", name_});
  }
  bool created() const { return created_; }

  // Runs one `ip` command inside the namespace, e.g. {"addr", "add", ...}.
  CommandResult ip(std::vector<std::string> args) const {
    // `ip -n <name>` runs the command in the namespace while the calling process stays in its own.
    args.insert(args.begin(), {"ip", "-n", name_});
    return runCommand(args);
  }

  // Calls fn on a thread that has joined the namespace; the rest of the
  // process keeps its own.
  template <typename Fn>
  bool runInside(Fn fn) const {
    // The worker opens /run/netns/<name>, the file `ip netns add` creates, and calls setns. setns
    // moves only the calling thread, so the test thread keeps its namespace. If open or setns
    // fails, joined stays false and fn never runs.
    bool joined = false;
    std::thread worker([&] {
      int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return;
      joined = setns(fd, CLONE_NEWNET) == 0;
      // The descriptor can be closed once setns has succeeded; the thread stays in the namespace.
      close(fd);
      if (joined) fn();
    });
    // The lambda captures joined and fn by reference, so the thread must be joined before either
    // goes out of scope.
    worker.join();
    return joined;
  }

 private:
  std::string name_;
  bool created_ = false;
};

// inet_ntoa writes into a static buffer; the result is copied into a std::string at once.
std::string dotted(dword networkOrder) {
  in_addr address{networkOrder};
  return inet_ntoa(address);
}

struct Lookup {
  bool found = false;
  std::string ip, broadcast, ourIP, ourBroadcast, ourMask, interfaceName;
};

// A value getIPAddresses cannot produce, so a failed lookup that writes PortConfig anyway shows up
// in the test.
const std::string untouched = "untouched";

// Resets every global the lookup writes before calling it, so values left by an earlier case
// cannot pass as this case's result. It reads them back only after runInside has joined the
// worker.
Lookup lookUpEth0(const ScratchNamespace& ns) {
  Lookup result;
  PortConfig.ipaddress = untouched;
  PortConfig.bcastaddress = untouched;
  OurIP = OurBcastAddr = OurMask = 0;
  di.interface_name[0] = '\0';
  EXPECT_TRUE(ns.runInside([&] { result.found = getIPAddresses("eth0"); }));
  result.ip = PortConfig.ipaddress;
  result.broadcast = PortConfig.bcastaddress;
  result.ourIP = dotted(OurIP);
  result.ourBroadcast = dotted(OurBcastAddr);
  result.ourMask = dotted(OurMask);
  result.interfaceName = di.interface_name;
  return result;
}

// ip, broadcast and mask are expected dotted strings, checked only when found is true.
struct Case {
  const char* what;
  std::vector<std::vector<std::string>> setup;  // ip commands inside the namespace
  bool found;
  const char* ip;
  const char* broadcast;
  const char* mask;
};

// A veth link needs a peer; both ends stay inside the namespace.
const std::vector<std::string> vethEth0 = {"link", "add", "eth0", "type", "veth", "peer", "name", "peer0"};

const Case cases[] = {
    {"no interface at all", {}, false, "", "", ""},
    {"eth0 without an address", {vethEth0}, false, "", "", ""},
    {"only look-alike names have addresses",
     {vethEth0,
      {"link", "add", "eth0.100", "type", "veth", "peer", "name", "peer1"},
      {"link", "add", "eth01", "type", "veth", "peer", "name", "peer2"},
      {"addr", "add", "192.0.2.1/24", "brd", "+", "dev", "eth0.100"},
      {"addr", "add", "192.0.2.9/24", "brd", "+", "dev", "eth01"}},
     false, "", "", ""},
    {"exact name",
     {vethEth0, {"addr", "add", "198.51.100.1/24", "brd", "+", "dev", "eth0"}},
     true, "198.51.100.1", "198.51.100.255", "255.255.255.0"},
    {"alias label only",
     {vethEth0, {"addr", "add", "10.1.2.3/16", "brd", "+", "dev", "eth0", "label", "eth0:1"}},
     true, "10.1.2.3", "10.1.255.255", "255.255.0.0"},
    {"address then alias: the later entry wins",
     {vethEth0,
      {"addr", "add", "198.51.100.1/24", "brd", "+", "dev", "eth0"},
      {"addr", "add", "10.1.2.3/16", "brd", "+", "dev", "eth0", "label", "eth0:1"}},
     true, "10.1.2.3", "10.1.255.255", "255.255.0.0"},
    {"no broadcast address given",
     {vethEth0, {"addr", "add", "10.6.0.1/24", "dev", "eth0"}},
     true, "10.6.0.1", "10.6.0.255", "255.255.255.0"},
    {"host address /32",
     {vethEth0, {"addr", "add", "10.5.0.1/32", "dev", "eth0"}},
     true, "10.5.0.1", "10.5.0.1", "255.255.255.255"},
    // The peer of a point-to-point link is not a broadcast address.
    {"point-to-point link",
     {{"tuntap", "add", "dev", "eth0", "mode", "tun"}, {"addr", "add", "10.0.0.1", "peer", "10.0.0.2/32", "dev", "eth0"}},
     true, "10.0.0.1", "10.0.0.1", "255.255.255.255"},
};

TEST(InterfaceAddresses, FindsEth0OrItsAliasesOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh namespace for each case, deleted at the end of the iteration, so interfaces never
    // carry over between cases.
    ScratchNamespace ns;
    ASSERT_TRUE(ns.created());
    for (const auto& command : c.setup) {
      CommandResult r = ns.ip(command);
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    Lookup result = lookUpEth0(ns);
    EXPECT_EQ(result.found, c.found);
    // On a miss, only the string fields and the interface name are checked; the numeric globals
    // are not.
    if (!c.found) {
      EXPECT_EQ(result.ip, untouched);
      EXPECT_EQ(result.broadcast, untouched);
      EXPECT_EQ(result.interfaceName, "");
      continue;
    }
    EXPECT_EQ(result.ip, c.ip);
    EXPECT_EQ(result.broadcast, c.broadcast);
    // The dotted string in PortConfig and the numeric globals must agree.
    EXPECT_EQ(result.ourIP, c.ip);
    EXPECT_EQ(result.ourBroadcast, c.broadcast);
    EXPECT_EQ(result.ourMask, c.mask);
    EXPECT_EQ(result.interfaceName, "eth0");
  }
}

}  // namespace
