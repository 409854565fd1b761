// The subscription table's index by device and object, held against a plain
// walk of the table after every operation that adds, removes or changes a
// subscription, and what covSubscriptionStands answers from it.
#include "integration/cov_subscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "support/stack_harness.h"

namespace {

constexpr uint32_t devices = 3, objects = 3;

using Entry = std::tuple<uint32_t, uint32_t, uint32_t>;  // object, pid, device

// What the index must give for a device (or one object of it): the table's
// subscriptions of it, by object and then process identifier.
std::vector<Entry> walked(uint32_t device, std::optional<uint32_t> object) {
  std::vector<Entry> out;
  for (const auto& [pid, s] : covSubscripts)
    if (s.device == device && (!object || s.mobjid == *object)) out.emplace_back(s.mobjid, pid, s.device);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Entry> indexed(uint32_t device, std::optional<uint32_t> object) {
  std::vector<Entry> out;
  auto add = [&](uint32_t pid, const COVSubscription& s) { out.emplace_back(s.mobjid, pid, s.device); };
  if (object)
    covSubscripts.forEachOfObject(device, *object, add);
  else
    covSubscripts.forEachOfDevice(device, add);
  return out;
}

bool standsByWalk(uint32_t device, uint32_t object) {
  for (const auto& [pid, s] : covSubscripts)
    if (s.stands && s.device == device && s.mobjid == object) return true;
  return false;
}

class COVSubscriptionIndex : public testing::Test {
 protected:
  void SetUp() override { resetCOVSubscriptions(); }
  void TearDown() override { resetCOVSubscriptions(); }

  void expectConsistent(const std::string& step) {
    for (uint32_t d = 1; d <= devices; ++d) {
      {
        std::lock_guard<std::mutex> guard(covLock);
        ASSERT_EQ(indexed(d, std::nullopt), walked(d, std::nullopt)) << step << ", device " << d;
        for (uint32_t o = 1; o <= objects; ++o) ASSERT_EQ(indexed(d, o), walked(d, o)) << step;
      }
      for (uint32_t o = 1; o <= objects; ++o) {
        bool expected;
        {
          std::lock_guard<std::mutex> guard(covLock);
          expected = standsByWalk(d, o);
        }
        ASSERT_EQ(covSubscriptionStands(d, o), expected) << step << ", device " << d << ", object " << o;
      }
    }
  }

  StackHarness stack;
};

TEST_F(COVSubscriptionIndex, FollowsEveryInsertionEraseAndChange) {
  // The devices are not bound, so nothing is sent: each subscription starts
  // not standing, and the test makes some stand by hand.
  std::map<std::pair<uint32_t, uint32_t>, COVSubscription> made;
  for (uint32_t d = 1; d <= devices; ++d)
    for (uint32_t o = 1; o <= objects; ++o) made.emplace(std::pair{d, o}, COVSubscription(d, o, 0, 300));

  std::mt19937 random(34);
  auto pick = [&](uint32_t from, uint32_t to) { return std::uniform_int_distribution<uint32_t>(from, to)(random); };
  for (int step = 0; step < 2000; ++step) {
    const uint32_t pid = pick(firstProcessID, firstProcessID + 40);
    const unsigned what = pick(0, 99);
    std::string done;
    {
      std::lock_guard<std::mutex> guard(covLock);
      if (what < 45) {
        // Several subscriptions may watch one object, and a taken identifier
        // stays with its subscription.
        const COVSubscription& s = made.at({pick(1, devices), pick(1, objects)});
        const bool was = covSubscripts.count(pid) != 0;
        const uint32_t before = was ? covSubscripts.at(pid).device : 0;
        EXPECT_EQ(covSubscripts.emplace(pid, s).second, !was);
        if (was) {
          EXPECT_EQ(covSubscripts.at(pid).device, before);
        }
        done = "emplace";
      } else if (what < 75) {
        const std::size_t had = covSubscripts.count(pid);
        EXPECT_EQ(covSubscripts.erase(pid), had);
        EXPECT_EQ(covSubscripts.count(pid), 0u);
        done = "erase";
      } else if (what < 98) {
        auto held = covSubscripts.find(pid);
        if (held != covSubscripts.end()) held->second.stands = !held->second.stands;
        done = "mark";
      } else {
        covSubscripts.clear();
        done = "clear";
      }
    }
    expectConsistent(done + " at step " + std::to_string(step));
    if (HasFatalFailure()) return;
  }
  resetCOVSubscriptions();
  expectConsistent("reset");
  EXPECT_TRUE(covSubscripts.empty());
}

}  // namespace
