// Drives the gateway's BACnet client calls against real devices: starts the
// stack on eth0 (as the gateway does) with the gateway's own result
// callbacks, runs its main loop on a thread, issues the requests named on the
// command line one after the other under the work lock, and prints as JSON
// lines what the callbacks queue for the read synchronizer. There is no
// polling loop: this program plays it for the end-to-end tests.
//
//   vaza_bacnet_client_driver [--apdu-timeout ms] [--apdu-retries n] command...
//     rp DEV T:I:P[:X]            ReadProperty of property P (index X) of object type T instance I
//     rpm DEV T:I:P[:X],...       ReadPropertyMultiple
//     rpmmany DEV N               ReadPropertyMultiple of Present_Value of analog inputs 1..N
//     sub DEV T:I PID LIFE CONF   SubscribeCOV (LIFE -1 cancels; CONF 1 confirmed notifications)
//     bind DEV,...                asks for the bindings of these devices at once, as a polling
//                                 loop's first requests to them do (one Who-Is pass; the next
//                                 waits out the stack's moratorium)
//     wait MS                     lets results arrive
//
// Lines: {"event":"request",...} with the invoke id or the negative code,
// {"event":"response",...} for every fraResponse (SimpleACK included),
// {"event":"result",...} for every entry queued in propertyResponse, and
// {"event":"end"}. A request to a device not yet bound is asked again until
// its I-Am has arrived; each waits for its end before the next command.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/bacnet/stack_startup.h"
#include "application/comm_config.h"
#include "application/main_loop.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "integration/interface_addresses.h"
#include "integration/porting_hooks.h"
#include "integration/stack_callbacks.h"
#include "integration/stack_results.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::mutex printLock;
void print(const json& line) {
  std::lock_guard<std::mutex> guard(printLock);
  std::cout << line.dump() << std::endl;
}

// Invoke ids whose request has ended.
std::mutex endedLock;
std::condition_variable endedSignal;
std::set<uint32_t> ended;

void markEnded(uint32_t invokeId) {
  {
    std::lock_guard<std::mutex> guard(endedLock);
    ended.insert(invokeId);
  }
  endedSignal.notify_all();
}

json valueJson(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) return {{"type", "none"}};
        if constexpr (std::is_same_v<V, float>) return {{"type", "float"}, {"value", v}};
        if constexpr (std::is_same_v<V, double>) return {{"type", "double"}, {"value", v}};
        if constexpr (std::is_same_v<V, unsigned long>) return {{"type", "unsigned long"}, {"value", v}};
        if constexpr (std::is_same_v<V, long>) return {{"type", "long"}, {"value", v}};
        if constexpr (std::is_same_v<V, int>) return {{"type", "int"}, {"value", v}};
        if constexpr (std::is_same_v<V, unsigned char>) return {{"type", "unsigned char"}, {"value", int(v)}};
        if constexpr (std::is_same_v<V, std::string>) return {{"type", "string"}, {"value", v}};
        if constexpr (std::is_same_v<V, StateTexts>) return {{"type", "texts"}, {"value", v}};
        if constexpr (std::is_same_v<V, OctetSequence>) return {{"type", "octets"}, {"value", v}};
        if constexpr (std::is_same_v<V, PriorityArray>) {
          json slots = json::array();
          for (float slot : v) slots.push_back(std::isnan(slot) ? json(nullptr) : json(slot));
          return {{"type", "priorities"}, {"value", slots}};
        }
        return {{"type", "other"}};
      },
      value);
}

// Plays the read synchronizer: takes every entry the callbacks queue.
void consumeResults(const std::atomic<bool>& stop) {
  while (!stop) {
    std::vector<objectPropertyValStruct> batch;
    {
      std::unique_lock<std::mutex> lock(readResponseMutex);
      readResponseSynchronizer.wait_for(lock, 100ms, [] { return !propertyResponse.empty(); });
      batch.swap(propertyResponse);
    }
    for (const objectPropertyValStruct& e : batch) {
      json values = json::object();
      for (const auto& [property, value] : e.propertyResult) values[std::to_string(property)] = valueJson(value);
      print({{"event", "result"}, {"invokeId", e.invokeId}, {"objectId", e.objectID}, {"aindex", e.aindex},
             {"errorCode", e.errorCode}, {"serviceUsed", e.serviceUsed}, {"values", values}});
      markEnded(e.invokeId);
    }
  }
}

// "T:I:P[:X]" as an entry of a request.
frObjPropVal reference(const std::string& text) {
  std::vector<dword> parts;
  std::istringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(static_cast<dword>(std::stoul(part)));
  frObjPropVal e{};
  e.objid = frObjectId(parts.at(0), parts.at(1));
  e.propid = parts.size() > 2 ? parts[2] : 0;
  e.arrayindex = parts.size() > 3 ? parts[3] : frNoArrayIndex;
  return e;
}

std::vector<frObjPropVal> references(const std::string& list) {
  std::vector<frObjPropVal> out;
  std::istringstream in(list);
  for (std::string one; std::getline(in, one, ',');) out.push_back(reference(one));
  return out;
}

// Issues one request under the work lock, again while the device is not
// bound, and waits for its end.
void issue(const std::string& command, const std::function<int()>& call) {
  int rc = frRcNotBound;
  for (auto deadline = std::chrono::steady_clock::now() + 15s; std::chrono::steady_clock::now() < deadline;) {
    {
      StackWorkLock work;
      rc = call();
    }
    if (rc != frRcNotBound) break;
    std::this_thread::sleep_for(200ms);
  }
  print({{"event", "request"}, {"command", command}, {rc < 0 ? "code" : "invokeId", rc}});
  if (rc < 0) return;
  std::unique_lock<std::mutex> lock(endedLock);
  endedSignal.wait_for(lock, 30s, [rc] { return ended.count(static_cast<uint32_t>(rc)) > 0; });
  ended.erase(static_cast<uint32_t>(rc));
}

void run(const std::vector<std::string>& args, size_t at) {
  while (at < args.size()) {
    const std::string& command = args[at++];
    auto next = [&] { return args.at(at++); };
    if (command == "bind") {
      std::istringstream devices(next());
      StackWorkLock work;
      for (std::string device; std::getline(devices, device, ',');) SearchForDevice(std::stoul(device));
    } else if (command == "wait") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(next())));
    } else if (command == "rp") {
      const dword device = std::stoul(next());
      const frObjPropVal e = reference(next());
      issue(command, [&] {
        auto* bag = static_cast<frVbag*>(fruMalloc(sizeof(frVbag)));
        const int rc = frcReadProperty(device, e.objid, e.propid, e.arrayindex, bag);
        if (rc < 0) fruFree(bag);
        return rc;
      });
    } else if (command == "rpm" || command == "rpmmany") {
      const dword device = std::stoul(next());
      std::vector<frObjPropVal> entries;
      if (command == "rpm") entries = references(next());
      for (dword i = 1; command == "rpmmany" && entries.size() < std::stoul(args.at(at)); ++i)
        entries.push_back(reference("0:" + std::to_string(i) + ":85"));
      if (command == "rpmmany") ++at;
      issue(command, [&] {
        return frcReadPropertyMultiple(device, entries.data(), static_cast<word>(entries.size()));
      });
    } else if (command == "sub") {
      const dword device = std::stoul(next());
      const frObjPropVal e = reference(next());
      const dword process = std::stoul(next());
      const int lifetime = std::stoi(next());
      const bool confirmed = next() == "1";
      issue(command, [&] { return frcSubscribeCOV(device, e.objid, process, lifetime, confirmed); });
    } else {
      print({{"event", "error"}, {"message", "unknown command " + command}});
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  size_t at = 0;
  PortConfig.ResetAll();
  PortConfig.rootdevinstance = 389001;
  PortConfig.udpport = 47808;
  PortConfig.apdutimeout = 3000;
  PortConfig.apduretries = 3;
  for (; at + 1 < args.size() && args[at].rfind("--", 0) == 0; at += 2) {
    if (args[at] == "--apdu-timeout") PortConfig.apdutimeout = std::stoul(args[at + 1]);
    if (args[at] == "--apdu-retries") PortConfig.apduretries = static_cast<uint8_t>(std::stoul(args[at + 1]));
  }
  while (!getIPAddresses("eth0")) std::this_thread::sleep_for(1s);
  startBACnetStack();
  onStackResponse = [](byte invokeid, word service, dword errorcode) {
    print({{"event", "response"}, {"invokeId", invokeid}, {"service", service}, {"error", errorcode}});
    if (errorcode == 0) markEnded(invokeid);
  };

  std::atomic<bool> stop{false};
  std::thread mainLoop([&] {
    MainLoop(stackLoopHooks()).runUntil([&] { return stop.load(); });
  });
  std::thread results([&] { consumeResults(stop); });
  run(args, at);
  stop = true;
  mainLoop.join();
  results.join();
  frShutdown();
  print({{"event", "end"}});
  return 0;
}
