// Foreign-device registration: when registrations go out (a table of
// seconds with the BBMD's answers), which answers count, where
// broadcasts go in each state, the NAKs of the BBMD-only functions and the
// table entry deleted on close.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/fdr.h"
#include "bacnet/stack/whois.h"
#include "support/stack_harness.h"

namespace {

const Peer bbmd{"192.0.2.10", 47808};
const Peer lanPeer;  // 198.51.100.7:47808
const Octets whoIsNpdu = {0x01, 0x00, 0x10, 0x08};

StackHarness::Identity withBBMD(uint32_t apduTimeoutMs = 3000, uint16_t ttl = 300) {
  return {.apduTimeoutMs = apduTimeoutMs, .bbmd = bbmd.ip, .bbmdTtl = ttl};
}

// A BVLC-Result.
Octets result(uint16_t code) {
  return {0x81, 0x00, 0x00, 0x06, static_cast<octet>(code >> 8), static_cast<octet>(code)};
}

bool isRegistration(const SentFrame& f) { return f.bvlc.size() > 1 && f.bvlc[1] == 0x05; }

TEST(ForeignDevice, FirstRegistrationGoesToTheBBMDOnTheGatewaysPortAtTheFirstTick) {
  StackHarness stack(withBBMD());
  EXPECT_TRUE(fdrIsFDREnabled());
  stack.advance(995, 5);
  EXPECT_TRUE(stack.sent.empty());
  stack.advance(5, 5);
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].bvlc, (Octets{0x81, 0x05, 0x00, 0x06, 0x01, 0x2C}));
  EXPECT_EQ(stack.sent[0].ip, "192.0.2.10");
  EXPECT_EQ(stack.sent[0].port, 47808);
  EXPECT_EQ(fdrGetRegistrationState(), fdrWaitACK);
}

TEST(ForeignDevice, RetriesPausesAndRenewalsFollowTheAnswers) {
  struct Case {
    const char* name;
    uint32_t apduTimeoutMs;
    uint16_t ttl;
    // What each registration gets back at once, in order; the last repeats.
    // A: ACK from the BBMD, N: NAK from the BBMD, -: nothing,
    // F: an ACK from another host, D: a Delete-Foreign-Device-Table-Entry NAK.
    std::string answers;
    int seconds;
    std::vector<int> sentAt;  // seconds at whose end a registration went out
    word endState;
  };
  const std::vector<Case> cases = {
      {"silent: every 3 s, a 60 s pause after each 11th", 3000, 300, "-", 100,
       {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 91, 94, 97, 100}, fdrWaitACK},
      {"a wait under 3 s is 3 s", 1000, 300, "-", 34, {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31}, fdrWaitACK},
      {"an APDU timeout of 0 waits 3 s", 0, 300, "-", 10, {1, 4, 7, 10}, fdrWaitACK},
      {"a wait over 30 s is 30 s", 4294967295u, 300, "-", 100, {1, 31, 61, 91}, fdrWaitACK},
      {"silent with a 10 s timeout", 10000, 300, "-", 170,
       {1, 11, 21, 31, 41, 51, 61, 71, 81, 91, 101, 161}, fdrWaitACK},
      {"acknowledged: renewed every time-to-live", 3000, 300, "A", 700, {1, 301, 601}, fdrRegistered},
      {"renewal unanswered: retried", 3000, 300, "A-", 320, {1, 301, 304, 307, 310, 313, 316, 319}, fdrWaitACK},
      {"an acknowledgement restarts the count of unanswered tries", 3000, 30, "---A-", 135,
       {1, 4, 7, 10, 40, 43, 46, 49, 52, 55, 58, 61, 64, 67, 70, 130, 133}, fdrWaitACK},
      {"refused: local subnet, again 3 s later, never a pause", 3000, 300, "N", 40,
       {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40}, fdrLocalSubnet},
      {"refused, then acknowledged", 3000, 300, "NA", 320, {1, 4, 304}, fdrRegistered},
      {"another host's ACK changes nothing", 3000, 300, "F", 34, {1, 4, 7, 10, 13, 16, 19, 22, 25, 28, 31},
       fdrWaitACK},
      {"a Delete-Foreign-Device-Table-Entry NAK changes nothing", 3000, 300, "D", 10, {1, 4, 7, 10}, fdrWaitACK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack(withBBMD(c.apduTimeoutMs, c.ttl));
    std::vector<int> sentAt;
    for (int second = 1; second <= c.seconds; ++second) {
      stack.sent.clear();
      stack.advance(1000);
      if (stack.sent.empty()) continue;
      ASSERT_EQ(stack.sent.size(), 1u);
      ASSERT_TRUE(isRegistration(stack.sent[0]));
      const char answer = c.answers[std::min(sentAt.size(), c.answers.size() - 1)];
      sentAt.push_back(second);
      if (answer == 'A') stack.receiveDatagram(result(0x0000), bbmd);
      if (answer == 'N') stack.receiveDatagram(result(0x0030), bbmd);
      if (answer == 'F') stack.receiveDatagram(result(0x0000), lanPeer);
      if (answer == 'D') stack.receiveDatagram(result(0x0050), bbmd);
    }
    EXPECT_EQ(sentAt, c.sentAt);
    EXPECT_EQ(fdrGetRegistrationState(), c.endState);
  }
}

// A stall of whole seconds and a fraction counts to the millisecond: the
// renewal goes out within 0.3 s of the moment the time-to-live runs out,
// whatever the stall's fraction and wherever the acknowledgement fell
// between two one-second ticks.
TEST(ForeignDevice, TheRenewalComesWhenDueThroughAStallOfSecondsAndAFraction) {
  struct Case {
    uint32_t ackAfterMs;  // after the registration
    uint32_t stallMs;     // 10 s after the acknowledgement
  };
  const Case cases[] = {{5, 20900}, {500, 20900}, {5, 20100}, {300, 47600}, {700, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ackAfterMs) + " ms to the ACK, a stall of " + std::to_string(c.stallMs) + " ms");
    StackHarness stack(withBBMD(3000, 60));
    stack.advance(1000, 5);
    ASSERT_EQ(stack.sent.size(), 1u);
    stack.advance(c.ackAfterMs, 5);
    stack.receiveDatagram(result(0x0000), bbmd);
    ASSERT_EQ(fdrGetRegistrationState(), fdrRegistered);
    stack.advance(10000, 5);
    frCountStallMs(c.stallMs);
    uint32_t sinceAckMs = 10000 + c.stallMs;
    while (stack.sent.size() < 2 && sinceAckMs < 70000) {
      stack.cycle(5);
      sinceAckMs += 5;
    }
    ASSERT_EQ(stack.sent.size(), 2u);
    EXPECT_TRUE(isRegistration(stack.sent[1]));
    EXPECT_NEAR(sinceAckMs, 60000, 300) << "renewed when the time-to-live ran out";
  }
}

// The waits between registrations that go unanswered or are refused run on
// through a stall of the process: a registration that fell due during it
// goes out once, at the first pass after it, one still due later keeps its
// moment, and the waits after it are as before.
TEST(ForeignDevice, TheWaitsBetweenRegistrationsRunOnThroughAStall) {
  struct Case {
    const char* name;
    bool refused;             // else unanswered
    uint32_t beforeStallMs;   // from the start
    uint32_t stallMs;
    uint32_t firstAfterMs;    // the next registration, after the resume
  };
  const Case cases[] = {
      {"unanswered, a stall of 100 s in a 3 s wait", false, 5000, 100000, 250},
      {"unanswered, a stall of 30 s in the 60 s pause", false, 40000, 30000, 21000},
      {"unanswered, a stall of an hour in the 60 s pause", false, 40000, 3600000, 250},
      {"refused, a stall of 100 s in the 3 s wait", true, 5000, 100000, 250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack(withBBMD());
    uint64_t worldMs = 0;
    std::vector<uint64_t> sentAtMs;
    auto run = [&](uint32_t ms) {
      for (uint32_t t = 0; t < ms; t += 250) {
        stack.sent.clear();
        stack.cycle(250);
        worldMs += 250;
        for (const SentFrame& f : stack.sent) {
          if (!isRegistration(f)) continue;
          sentAtMs.push_back(worldMs);
          if (c.refused) stack.receiveDatagram(result(0x0030), bbmd);
        }
      }
    };
    run(c.beforeStallMs);
    const size_t before = sentAtMs.size();
    frCountStallMs(c.stallMs);
    worldMs += c.stallMs;
    const uint64_t resume = worldMs;
    run(c.firstAfterMs + 7000);
    ASSERT_GE(sentAtMs.size(), before + 3) << "registrations go on after the stall";
    EXPECT_EQ(sentAtMs[before] - resume, c.firstAfterMs) << "once, when due";
    EXPECT_EQ(sentAtMs[before + 1] - sentAtMs[before], 3000u);
    EXPECT_EQ(sentAtMs[before + 2] - sentAtMs[before + 1], 3000u);
  }
}

// One broadcast of each kind: the gateway's own Who-Is and the I-Am that
// answers a Who-Is. Both must take the same road; returns it.
std::vector<SentFrame> broadcasts(StackHarness& stack) {
  stack.sent.clear();
  frcWhoIs(0xFFFFFFFF, 0xFFFFFFFF);
  stack.receive(whoIsNpdu, lanPeer);
  stack.cycle();
  return stack.sent;
}

TEST(ForeignDevice, BroadcastsGoThroughTheBBMDOnlyWhileRegistered) {
  StackHarness stack(withBBMD());
  struct Step {
    const char* name;
    uint32_t advanceMs;
    Octets datagram;  // what arrives then (none when empty)
    Peer from;
    bool throughBBMD;
  };
  const Step steps[] = {
      {"before the first registration", 0, {}, bbmd, false},
      {"waiting for the first ACK", 1000, {}, bbmd, false},
      {"an ACK from another host", 0, result(0x0000), lanPeer, false},
      {"an ACK from the BBMD's address on another port", 0, result(0x0000), Peer{bbmd.ip, 47809}, false},
      {"acknowledged", 0, result(0x0000), bbmd, true},
      {"a NAK from the BBMD while not waiting for an answer", 0, result(0x0030), bbmd, true},
      {"waiting for the renewal's ACK", 300000, {}, bbmd, false},
      {"renewal acknowledged", 0, result(0x0000), bbmd, true},
      {"renewal refused", 300000, result(0x0030), bbmd, false},
  };
  std::vector<Octets> npdus;  // as first sent on the subnet; the same through the BBMD
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    stack.advance(step.advanceMs);
    if (!step.datagram.empty()) stack.receiveDatagram(step.datagram, step.from);
    const std::vector<SentFrame> sent = broadcasts(stack);
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
      const SentFrame& f = sent[i];
      EXPECT_EQ(f.bvlc[1], step.throughBBMD ? 0x09 : 0x0B);
      EXPECT_EQ(f.ip + ":" + std::to_string(f.port), step.throughBBMD ? "192.0.2.10:47808" : "198.51.100.255:47808");
      EXPECT_EQ((f.bvlc[2] << 8 | f.bvlc[3]), static_cast<int>(f.bvlc.size()));
      if (npdus.size() < sent.size()) npdus.push_back(f.npdu());
      EXPECT_EQ(f.npdu(), npdus[i]);
    }
  }
}

TEST(ForeignDevice, BBMDOnlyFunctionsGetTheirNakWithOrWithoutRegistration) {
  struct Case {
    const char* name;
    Octets datagram;
    int nak;  // -1: no answer
  };
  const Case cases[] = {
      {"Write-Broadcast-Distribution-Table", {0x81, 0x01, 0x00, 0x0E, 192, 0, 2, 9, 0xBA, 0xC0, 255, 255, 255, 255},
       0x0010},
      {"Read-Broadcast-Distribution-Table", {0x81, 0x02, 0x00, 0x04}, 0x0020},
      {"Register-Foreign-Device", {0x81, 0x05, 0x00, 0x06, 0x00, 0x3C}, 0x0030},
      {"Read-Foreign-Device-Table", {0x81, 0x06, 0x00, 0x04}, 0x0040},
      {"Delete-Foreign-Device-Table-Entry", {0x81, 0x08, 0x00, 0x0A, 198, 51, 100, 9, 0xBA, 0xC0}, 0x0050},
      {"Distribute-Broadcast-To-Network", bvlc(0x09, whoIsNpdu), 0x0060},
      {"BVLC-Result", result(0x0020), -1},
      {"Read-Broadcast-Distribution-Table-Ack", {0x81, 0x03, 0x00, 0x04}, -1},
      {"Read-Foreign-Device-Table-Ack", {0x81, 0x07, 0x00, 0x04}, -1},
      {"Original-Unicast-NPDU", bvlc(0x0A, whoIsNpdu), -1},
      {"Original-Broadcast-NPDU", bvlc(0x0B, whoIsNpdu), -1},
      {"unknown function", {0x81, 0x0C, 0x00, 0x04}, -1},
  };
  for (const StackHarness::Identity& identity : {StackHarness::Identity{}, withBBMD()}) {
    StackHarness stack(identity);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (identity.bbmd == bbmd.ip ? " (registering)" : ""));
      stack.sent.clear();
      stack.receiveDatagram(c.datagram, lanPeer);
      if (c.nak < 0) {
        EXPECT_TRUE(stack.sent.empty());
        continue;
      }
      ASSERT_EQ(stack.sent.size(), 1u);
      EXPECT_EQ(stack.sent[0].bvlc, result(c.nak));
      EXPECT_EQ(stack.sent[0].ip, lanPeer.ip);
      EXPECT_EQ(stack.sent[0].port, lanPeer.port);
    }
  }
}

// Whether the port's socket was still open when the last frame was sent.
bool socketOpenAtSend = false;
bipTransmitHookFn harnessHook = nullptr;

void noteSocketThenCapture(const octet* frame, word len, dword ip, word port) {
  socketOpenAtSend = bipsock >= 0;
  harnessHook(frame, len, ip, port);
}

TEST(ForeignDevice, ClosingThePortDeletesTheTableEntryOnlyWhenRegistered) {
  for (bool acknowledged : {true, false}) {
    SCOPED_TRACE(acknowledged ? "registered" : "waiting for the ACK");
    StackHarness stack(withBBMD());
    stack.advance(1000);
    if (acknowledged) stack.receiveDatagram(result(0x0000), bbmd);
    stack.sent.clear();
    bipsock = socket(AF_INET, SOCK_DGRAM, 0);  // the port is open
    harnessHook = bipTransmitHook;
    bipTransmitHook = noteSocketThenCapture;
    bipDeinit();
    bipTransmitHook = harnessHook;
    EXPECT_EQ(bipsock, -1);
    if (acknowledged) {
      ASSERT_EQ(stack.sent.size(), 1u);
      EXPECT_TRUE(socketOpenAtSend) << "the Delete must leave before the socket closes";
      EXPECT_EQ(stack.sent[0].bvlc, (Octets{0x81, 0x08, 0x00, 0x0A, 198, 51, 100, 1, 0xBA, 0xC0}));
      EXPECT_EQ(stack.sent[0].ip, bbmd.ip);
    } else {
      EXPECT_TRUE(stack.sent.empty());
    }
    // Registration is over: nothing more to the BBMD, broadcasts on the subnet.
    stack.sent.clear();
    stack.advance(120000);
    EXPECT_TRUE(stack.sent.empty());
    EXPECT_FALSE(fdrIsFDREnabled());
    EXPECT_EQ(fdrGetRegistrationState(), fdrLocalSubnet);
  }
}

TEST(ForeignDevice, AnAddressThatIsNotDottedIPv4RegistersNowhere) {
  for (const char* address : {"0.0.0.0", "", "bbmd.example", "10.1", "192.0.2.10 ", "0xC000020A"}) {
    SCOPED_TRACE(address);
    StackHarness stack({.bbmd = address});
    stack.advance(5000);
    EXPECT_FALSE(fdrIsFDREnabled());
    EXPECT_TRUE(stack.sent.empty());
  }
}

TEST(ForeignDevice, ABBMDThatKeepsRefusingIsLoggedOnceAboveDebug) {
  LoggedTempDir dir;
  StackHarness stack(withBBMD());
  for (int i = 0; i < 5; ++i) {
    stack.advance(3000);
    stack.receiveDatagram(result(0x0030), bbmd);
  }
  stack.receiveDatagram(result(0x0000), bbmd);  // too late: not waiting
  stack.advance(3000);
  stack.receiveDatagram(result(0x0000), bbmd);
  const std::string log = dir.log();
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("notice BACnet/IP: registering as a foreign device with BBMD 192.0.2.10:47808, time-to-live 300 s"),
            1u);
  EXPECT_EQ(count("error BACnet/IP: foreign-device registration refused by BBMD 192.0.2.10:47808"), 1u) << log;
  EXPECT_EQ(count("debug BACnet/IP: foreign-device registration refused by BBMD 192.0.2.10:47808"), 4u) << log;
  EXPECT_EQ(count("notice BACnet/IP: registered as a foreign device with BBMD 192.0.2.10:47808"), 1u) << log;
}

}  // namespace
