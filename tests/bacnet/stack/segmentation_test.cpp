// Segmentation as a peer sees it on the wire: what goes whole, in segments
// or as an Abort at the size limits; windows of 1 and 127; SegmentACKs lost,
// partial and missing on a scripted clock; the gateway's own segmented
// requests; and reassembly where the device is set to take segments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/transactions.h"
#include "support/stack_harness.h"

namespace {

// The peer the stack answers and sends to in these cases.
const Peer client{"198.51.100.7", 47808};
// Header flag bits of the first APDU octet: segmented message and more follows.
constexpr octet segmented = 0x08, moreFollows = 0x04;

// The peer's max APDU, whether it takes segmented messages and its max segments. maxlen 0 and
// maxsegs 0xFFFF are used below for a limit the peer leaves unnamed.
frSource peerWith(word maxlen, bool acceptsSegments, word maxsegs) {
  frSource s = sourceOf(client);
  s.maxlen = maxlen;
  s.segmentation = acceptsSegments ? 1 : 0;
  s.maxsegs = maxsegs;
  return s;
}

// A message of `apduLength` octets whose parameters count up from 0.
void fill(bag* b, const frSource& to, bool request, octet id, size_t apduLength) {
  // The bag must be initialised, started and bound to its destination in this order before
  // anything is written.
  bagInit(b);
  bagNew(b);
  bagRSVP(b, &to, request);
  // A confirmed-request header is four octets and a ComplexACK header three, so the parameters
  // fill the rest up to apduLength.
  const Octets header = request ? Octets{0x02, 0x05, id, frServiceReadPropertyMultiple}
                                : Octets{0x30, id, frServiceReadPropertyMultiple};
  bagOut(b, static_cast<dword>(header.size()), header.data());
  // Parameter octets count from 0 and wrap at 256 through the byte cast, matching countingUp.
  for (size_t i = header.size(); i < apduLength; ++i) bagOutB(b, static_cast<byte>(i - header.size()));
}

// Builds a ComplexACK of apduLength octets for `to` and hands it to bagTransmit. A return of 0
// means it was accepted; the frames appear in stack.sent.
int respond(frSource to, size_t apduLength, octet id = 9) {
  bag b;
  fill(&b, to, false, id, apduLength);
  return bagTransmit(&to, &b, false);
}

// 0x40 is the SegmentACK type. The low bit marks one sent by a server, so a client's has it clear.
Octets segmentAck(octet id, octet seq, octet window, bool fromServer = false) {
  return {0x01, 0x00, static_cast<octet>(0x40 | (fromServer ? 0x01 : 0x00)), id, seq, window};
}

// True when every server transaction machine in rtsm is back in tsmFree.
bool allFree() {
  for (const ReqTSM& t : rtsm) {
    if (t.state != tsmFree) return false;
  }
  return true;
}

// Acknowledges every segment as it comes (window `window`) until the last
// one; returns the segments' APDUs in order.
std::vector<Octets> takeSegments(StackHarness& stack, octet id, octet window = 1, size_t header = 5) {
  std::vector<Octets> got;
  size_t seen = 0;
  // The 400-round cap stops the loop if segments never end.
  for (int rounds = 0; rounds < 400; ++rounds) {
    // No new frame since the last SegmentACK means the sender stopped.
    if (seen == stack.sent.size()) return got;
    for (; seen < stack.sent.size(); ++seen) got.push_back(stack.sent[seen].apdu());
    const Octets& last = got.back();
    // Acknowledges the last segment seen. Its sequence number sits at index header - 3: index 2 of
    // a 5-octet segmented ComplexACK header, or index 3 of a 6-octet segmented request header.
    stack.receive(segmentAck(id, last[header - 3], window));
    stack.cycle();
    // A segment without more-follows is the last one.
    if (!(last[0] & moreFollows)) return got;
  }
  return got;
}

// The parameters the segments carry, in order.
Octets payloadOf(const std::vector<Octets>& segments, size_t header = 5) {
  Octets all;
  // Each segment's header is skipped: 5 octets for a segmented ComplexACK, 6 for a segmented
  // request.
  for (const Octets& s : segments) all.insert(all.end(), s.begin() + static_cast<long>(header), s.end());
  return all;
}

Octets countingUp(size_t n) {
  Octets o(n);
  for (size_t i = 0; i < n; ++i) o[i] = static_cast<octet>(i);
  return o;
}

TEST(Segmentation, ResponsesAtTheLimitsGoWholeInSegmentsOrAsTheAbort) {
  struct Case {
    const char* name;
    frSource to;
    size_t apduLength;
    // segments 0 means an Abort carrying abortReason is expected; 1 means the message goes whole.
    size_t segments;    // 0: an Abort
    octet abortReason;
  };
  // At 480 octets a segment carries 480 - 5 = 475 parameter octets, so two segments carry 950, and
  // with the 3-octet unsegmented header exactly 953 fit. 954 needs a third segment where only two
  // are allowed. A maxlen of 0 falls back to the 1476-octet port limit.
  const Case cases[] = {
      {"fits a peer without segmentation", peerWith(480, false, 0), 480, 1, 0},
      {"one octet over, no segmentation", peerWith(480, false, 0), 481, 0, 4},
      {"fits the port when the peer names no limit", peerWith(0, true, 0xFFFF), 1476, 1, 0},
      {"fills exactly two segments", peerWith(480, true, 2), 953, 2, 0},
      {"one octet more than two segments hold", peerWith(480, true, 2), 954, 0, 1},
      {"one octet over the segment, segments unspecified", peerWith(480, true, 0xFFFF), 481, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    EXPECT_EQ(respond(c.to, c.apduLength), 0);
    stack.cycle();
    if (c.segments == 0) {
      ASSERT_EQ(stack.sent.size(), 1u);
      // 0x71 is an Abort sent as a server, for invoke id 9. No machine is left taken.
      EXPECT_EQ(stack.sent[0].apdu(), (Octets{0x71, 9, c.abortReason}));
      EXPECT_TRUE(allFree());
      continue;
    }
    if (c.segments == 1) {
      ASSERT_EQ(stack.sent.size(), 1u);
      EXPECT_EQ(stack.sent[0].apdu().size(), c.apduLength);
      EXPECT_EQ(stack.sent[0].apdu()[0], 0x30);
      continue;
    }
    const std::vector<Octets> segments = takeSegments(stack, 9);
    ASSERT_EQ(segments.size(), c.segments);
    for (size_t i = 0; i < segments.size(); ++i) {
      // 0x38 is a ComplexACK with the segmented bit; every segment but the last also carries
      // more-follows.
      EXPECT_EQ(segments[i][0], 0x38 | (i + 1 < segments.size() ? moreFollows : 0)) << i;
      EXPECT_EQ(segments[i][2], i) << "sequence number";
      EXPECT_LE(segments[i].size(), c.to.maxlen);
    }
    EXPECT_EQ(segments[0].size(), c.to.maxlen) << "a full first segment";
    // The segments' parameters together equal the message less its 3-octet unsegmented header.
    EXPECT_EQ(payloadOf(segments), countingUp(c.apduLength - 3));
    EXPECT_TRUE(allFree()) << "the last SegmentACK ends the machine";
  }
}

TEST(Segmentation, WindowOf127SendsUpTo127SegmentsPerSegmentACK) {
  StackHarness stack;
  // The gateway's own window.
  di.windowsize = 127;
  // 45 parameter octets per 50-octet segment: 130 segments.
  ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 130 * 45), 0);
  ASSERT_EQ(stack.sent.size(), 1u);
  // The first segment alone goes before any SegmentACK; octet 3 carries the proposed window.
  EXPECT_EQ(stack.sent[0].apdu()[3], 127) << "the proposed window";

  // Acknowledging segment 0 with window 127 releases segments 1 to 127: 127 frames after the
  // first, 128 in all.
  stack.receive(segmentAck(9, 0, 127));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 128u);
  EXPECT_EQ(stack.sent[1].apdu()[2], 1);
  EXPECT_EQ(stack.sent[127].apdu()[2], 127);
  EXPECT_TRUE(stack.sent[127].apdu()[0] & moreFollows);

  // The acknowledgement of 127 releases the last two segments, 128 and 129.
  stack.receive(segmentAck(9, 127, 127));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 130u);
  EXPECT_EQ(stack.sent[129].apdu()[2], 129);
  EXPECT_FALSE(stack.sent[129].apdu()[0] & moreFollows);
  std::vector<Octets> segments;
  for (const SentFrame& f : stack.sent) segments.push_back(f.apdu());
  EXPECT_EQ(payloadOf(segments), countingUp(130 * 45));
  stack.receive(segmentAck(9, 129, 127));
  stack.cycle();
  EXPECT_TRUE(allFree());
}

TEST(Segmentation, TheWindowAPeerAsksForIsKeptWithinOneAndTheOwnWindow) {
  // Windows of 0 and 255 lie outside 1 to 127. With the gateway's own window of 1, each asked
  // value must still yield exactly one segment per SegmentACK.
  for (octet asked : {octet{0}, octet{1}, octet{127}, octet{255}}) {
    SCOPED_TRACE(static_cast<int>(asked));
    StackHarness stack;  // the gateway's window: 1
    ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 4 * 45), 0);
    for (octet seq = 0; seq < 3; ++seq) {
      stack.receive(segmentAck(9, seq, asked));
      stack.cycle();
      ASSERT_EQ(stack.sent.size(), seq + 2u) << "one segment for each SegmentACK";
      EXPECT_EQ(stack.sent.back().apdu()[2], seq + 1);
    }
  }
}

TEST(Segmentation, APartlyAcknowledgedWindowGoesOnFromTheFirstMissingSegment) {
  StackHarness stack;
  di.windowsize = 3;
  ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 10 * 45), 0);
  stack.receive(segmentAck(9, 0, 3));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 4u);  // 0, then 1 to 3
  // Acknowledging 1 after 1 to 3 were sent means 2 and 3 are missing, so the window restarts at 2
  // and sends 2, 3 and 4.
  stack.receive(segmentAck(9, 1, 3));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 7u);
  EXPECT_EQ(stack.sent[4].apdu(), stack.sent[2].apdu()) << "segment 2 again";
  EXPECT_EQ(stack.sent[5].apdu()[2], 3);
  EXPECT_EQ(stack.sent[6].apdu()[2], 4);
  // A sequence number outside the window in flight moves nothing and is not answered.
  stack.receive(segmentAck(9, 200, 3));  // old or foreign: nothing moves
  stack.cycle();
  EXPECT_EQ(stack.sent.size(), 7u);
}

TEST(Segmentation, ALostSegmentACKIsAnsweredByTheWindowAgainAfterTheSegmentTimeout) {
  // The step times show a segment timeout of 10 s. 9990 ms sends nothing new and 20 ms more
  // repeats segment 0. Acknowledging 0 sends 1, which is repeated 10010 ms later because the retry
  // count starts afresh. Acknowledging 1 sends 2, and acknowledging 2 ends the machine with no
  // further frame.
  StackHarness stack(StackHarness::Identity{.apduRetries = 1});
  ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 3 * 45), 0);
  struct Step {
    uint32_t advanceMs;
    int ackSeq;  // -1: none
    size_t framesAfter;
  };
  // One retry allowed; it is counted afresh after every window that moves on.
  const Step steps[] = {
      {9990, -1, 1}, {20, -1, 2}, {0, 0, 3}, {10010, -1, 4}, {0, 1, 5}, {0, 2, 5},
  };
  for (const Step& s : steps) {
    stack.advance(s.advanceMs);
    if (s.ackSeq >= 0) {
      stack.receive(segmentAck(9, static_cast<octet>(s.ackSeq), 1));
      stack.cycle();
    }
    EXPECT_EQ(stack.sent.size(), s.framesAfter) << "after " << s.advanceMs << " ms, ack " << s.ackSeq;
  }
  EXPECT_EQ(stack.sent[1].apdu(), stack.sent[0].apdu());
  EXPECT_EQ(stack.sent[3].apdu(), stack.sent[2].apdu());
  EXPECT_TRUE(allFree());
}

TEST(Segmentation, APeerThatStopsAcknowledgingIsLeftAfterTheRetries) {
  StackHarness stack(StackHarness::Identity{.apduRetries = 3});
  ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 3 * 45), 0);
  // Three retries give four transmissions 10 s apart, so the machine is freed after 40 s. The
  // extra 500 ms takes the last timeout past its end.
  stack.advance(4 * 10000 + 500);
  EXPECT_EQ(stack.sent.size(), 4u) << "the first segment and three retries";
  EXPECT_TRUE(allFree());
  stack.receive(segmentAck(9, 0, 1));
  stack.cycle();
  EXPECT_EQ(stack.sent.size(), 4u) << "a late acknowledgement from a client is dropped";
}

// Whatever the device information holds, a peer that never acknowledges
// frees its machine: the segment timeout is taken within 3 to 30 s (0 would
// never run out, 4294967295 would turn negative), the retries at most 10.
TEST(Segmentation, APeerThatNeverAcknowledgesIsLeftWhateverTheDeviceInformationHolds) {
  struct Case {
    uint32_t segmentTimeoutMs;
    uint8_t retries;
    uint32_t takenTimeoutMs;
    size_t transmissions;
  };
  // A timeout of 0 is taken as 3 s, and 4294967295 or 0x80000000 as 30 s. A retry count of 255 is
  // cut to 10, so 11 transmissions. For example, 0 ms with 3 retries gives 4 transmissions freed
  // at 12 s; 0x80000000 with 255 gives 11 × 30 s = 330 s.
  const Case cases[] = {
      {0, 3, 3000, 4}, {4294967295u, 1, 30000, 2}, {10000, 255, 10000, 11}, {0x80000000u, 255, 30000, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.segmentTimeoutMs) + " ms, " + std::to_string(c.retries) + " retries");
    StackHarness stack(StackHarness::Identity{.apduRetries = c.retries});
    di.apdu_segment_timeout = c.segmentTimeoutMs;
    ASSERT_EQ(respond(peerWith(50, true, 0xFFFF), 3 + 3 * 45), 0);
    // The machine must still be busy 100 ms before transmissions × timeout and free 100 ms after.
    const uint32_t freeAfterMs = static_cast<uint32_t>(c.transmissions) * c.takenTimeoutMs;
    stack.advance(freeAfterMs - 100);
    EXPECT_FALSE(allFree());
    stack.advance(200);
    EXPECT_EQ(stack.sent.size(), c.transmissions) << "the first segment and its retries";
    EXPECT_TRUE(allFree());
    EXPECT_FALSE(frPending());
  }
}

TEST(Segmentation, FourMachinesAtMostARepeatedRequestIsNotAnsweredTwice) {
  StackHarness stack;
  const frSource to = peerWith(50, true, 0xFFFF);
  // Each 200-octet answer to a 50-octet peer needs segments, so each invoke id holds a machine;
  // four are taken here.
  for (octet id = 1; id <= 4; ++id) ASSERT_EQ(respond(to, 200, id), 0);
  // A repeat of invoke id 2 while its machine is busy sends nothing.
  EXPECT_EQ(respond(to, 200, 2), 0);
  EXPECT_EQ(stack.sent.size(), 4u) << "the peer's repetition of invoke id 2 is dropped";
  // A fifth transaction finds no machine and is answered with an Abort.
  EXPECT_EQ(respond(to, 200, 5), 0);
  ASSERT_EQ(stack.sent.size(), 5u);
  EXPECT_EQ(stack.sent[4].apdu(), (Octets{0x71, 5, 1})) << "Abort buffer-overflow";
  bag b;
  frSource target = to;
  fill(&b, target, true, 6, 200);
  // The gateway's own segmented request draws on the same machines, so it is refused with
  // frRcNoTSM while all four are busy.
  EXPECT_EQ(bagTransmit(&target, &b, true), frRcNoTSM);

  // 0x70 is an Abort from the client for invoke id 3, which frees that machine for id 7.
  stack.receive({0x01, 0x00, 0x70, 3, 0});  // the client aborts invoke id 3
  stack.cycle();
  EXPECT_EQ(respond(to, 200, 7), 0) << "its machine is free again";
  EXPECT_EQ(stack.sent.size(), 6u);
  EXPECT_EQ(stack.sent[5].apdu()[1], 7);
}

TEST(Segmentation, SegmentACKsThatMatchNoMachine) {
  StackHarness stack;
  // A SegmentACK for an invoke id with no machine: one from a client is dropped.
  stack.receive(segmentAck(4, 0, 1));
  stack.cycle();
  EXPECT_TRUE(stack.sent.empty()) << "from a client: dropped";
  stack.receive(segmentAck(4, 0, 1, true));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  // One from a server is answered with an Abort sent as a client (0x70) carrying reason 2.
  EXPECT_EQ(stack.sent[0].apdu(), (Octets{0x70, 4, 2})) << "from a server: Abort invalid-apdu-in-this-state";
}

TEST(Segmentation, CheckForSegComparesTheAPDUWithThePeersLimit) {
  struct Case {
    word smax, alen;
    bool segment;
  };
  // An smax of 0 and an smax of 2000 both compare against 1476, so 1477 octets need segments in
  // either case. For an smax of 206, 207 do.
  const Case cases[] = {{0, 1476, false}, {0, 1477, true},    {206, 206, false},
                        {206, 207, true}, {2000, 1476, false}, {2000, 1477, true}};
  StackHarness stack;
  for (const Case& c : cases) EXPECT_EQ(CheckForSeg(0, c.smax, c.alen), c.segment) << c.smax << " " << c.alen;
}

// The gateway as a client: a device bound by its I-Am that takes 206 octets
// and segmented messages.
struct SegmentingDevice {
  // The ReadProperty to instance 1000 comes before the I-Am that binds it with 206 octets and the
  // given segmentation value. The frames sent meanwhile are cleared, so each case sees only its
  // own.
  explicit SegmentingDevice(StackHarness& s, uint8_t segmentation = 0) : stack(s) {
    stack.request(1000, frServiceReadProperty);
    stack.receive(iAm(1000, 206, segmentation), client);
    stack.cycle();
    stack.sent.clear();
  }
  // A ReadPropertyMultiple request of apduLength octets; the invoke id or the code.
  int request(size_t apduLength) {
    frSource* to = nullptr;
    // Opens a request slot and gets the bound source. A negative id is the refusal code and is
    // returned as it is.
    const int id = frOpenRequest(1000, frServiceReadPropertyMultiple, nullptr, &to);
    if (id < 0) return id;
    bag b;
    fill(&b, *to, true, static_cast<octet>(id), apduLength);
    const int rc = frSendConfirmedBag(to, &b, static_cast<word>(id));
    return rc < 0 ? rc : id;
  }
  StackHarness& stack;
};

TEST(Segmentation, TheGatewaysLongRequestGoesInSegmentsAndThenWaitsForItsAnswer) {
  StackHarness stack(StackHarness::Identity{.apduRetries = 0});
  SegmentingDevice device(stack);
  // With a 6-octet segmented header each 206-octet segment carries 200 parameters, so 500 - 4 =
  // 496 parameter octets make three segments: 200, 200 and 96.
  const int id = device.request(500);
  ASSERT_GE(id, 0);
  ASSERT_EQ(stack.sent.size(), 1u);
  const Octets first = stack.sent[0].apdu();
  EXPECT_EQ(first.size(), 206u);
  // The confirmed-request type with the segmented, more-follows and segmented-response-accepted
  // bits.
  EXPECT_EQ(first[0], segmented | moreFollows | 0x02);
  EXPECT_EQ(first[1], 0x05) << "the request keeps its limits";
  EXPECT_EQ(first[2], id);
  EXPECT_EQ(first[5], frServiceReadPropertyMultiple);

  // Without retries the request would time out after 3 s; the server's
  // SegmentACKs show it is being served.
  std::vector<Octets> segments = {first};
  for (octet seq = 0; seq < 2; ++seq) {
    // Each pause of 2.5 s stays under the 3 s timeout, so the server's SegmentACK restarts the
    // attempt before it expires.
    stack.advance(2500);
    stack.receive(segmentAck(static_cast<octet>(id), seq, 1, true));
    stack.cycle();
    segments.push_back(stack.sent.back().apdu());
  }
  ASSERT_EQ(stack.sent.size(), 3u);
  // The three segments' parameters equal the request less its 4-octet unsegmented header.
  EXPECT_EQ(payloadOf(segments, 6), countingUp(500 - 4));
  stack.advance(2500);
  stack.receive(segmentAck(static_cast<octet>(id), 2, 1, true));
  stack.cycle();
  EXPECT_TRUE(allFree());
  EXPECT_EQ(requests[id].status, reqInProcess) << "the server's SegmentACKs kept the request alive";
  EXPECT_TRUE(requests[id].attemptEndsAt.running);
  // After the last SegmentACK, the attempt timer runs a full 3000 ms for the answer.
  EXPECT_EQ(requests[id].attemptEndsAt.atMs - frStepNowMs(), 3000u) << "the answer is now awaited";
  EXPECT_TRUE(stack.responses.empty());

  // An unsegmented ComplexACK for the id completes the request and frees its slot.
  stack.receive({0x01, 0x00, 0x30, static_cast<octet>(id), frServiceReadPropertyMultiple, 0x0C, 0, 0, 0, 1}, client);
  stack.cycle();
  EXPECT_EQ(requests[id].status, reqFree);
}

TEST(Segmentation, ARejectEndsTheRequestAndItsSegments) {
  StackHarness stack;
  SegmentingDevice device(stack);
  const int id = device.request(500);
  ASSERT_GE(id, 0);
  // 0x60 is a Reject for the invoke id with reason 4. It ends both the segmented transmission and
  // the request.
  stack.receive({0x01, 0x00, 0x60, static_cast<octet>(id), 4}, client);
  stack.cycle();
  EXPECT_TRUE(allFree());
  ASSERT_EQ(stack.responses.size(), 1u);
  // The request is reported with an error word whose low octet is the Reject's reason, 4.
  EXPECT_EQ(stack.responses[0].error, 0x7FFE0004u);
  // Eleven seconds pass without any retransmission, so the machine is truly gone.
  stack.advance(11000);
  EXPECT_EQ(stack.sent.size(), 1u) << "nothing more is sent";
}

TEST(Segmentation, ARequestTooLongForTheDeviceIsRefusedBeforeAnythingIsSent) {
  StackHarness stack;
  // With segmentation 3 in the I-Am the device takes no segmented messages, so its 206-octet limit
  // is hard.
  SegmentingDevice device(stack, 3);  // segmented messages are not taken
  // One octet over the limit is refused before any frame goes out, and no request slot stays open.
  EXPECT_EQ(device.request(207), frRcTooLarge);
  EXPECT_TRUE(stack.sent.empty());
  for (const frRequest& r : requests) EXPECT_EQ(r.status, reqFree);
  EXPECT_GE(device.request(206), 0) << "an exact fit goes whole";
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].apdu()[0], 0x02);
}

// Reassembly, with the device set to take up to 4 segments in windows of 2.
void takeSegmentsOfPeers() {
  // The device takes segmented requests of up to 4 segments and asks for windows of 2.
  di.segmentation = ssBoth;
  di.max_seg_accepted = 4;
  di.windowsize = 2;
}

// One segment of a ReadProperty request with invoke id `id`.
void requestSegment(StackHarness& stack, octet seq, bool more, const Octets& payload, octet window = 2,
                    octet id = 5) {
  // Confirmed request with the segmented and segmented-response-accepted bits, plus more-follows
  // when `more` is set. Then max segments/APDU, invoke id, sequence number, proposed window and
  // service.
  Octets npdu = {0x01, 0x04, static_cast<octet>(0x0A | (more ? moreFollows : 0)), 0x05, id, seq, window,
                 frServiceReadProperty};
  npdu.insert(npdu.end(), payload.begin(), payload.end());
  stack.receive(npdu, client);
  stack.cycle();
}

class Reassembly : public ::testing::Test {
 protected:
  void SetUp() override { takeSegmentsOfPeers(); }
  StackHarness stack;
};

TEST_F(Reassembly, ASegmentedReadPropertyIsAnsweredOnceWhole) {
  // ReadProperty of the Device's object-identifier, in three pieces.
  requestSegment(stack, 0, true, {0x0C, 0x02, 0x05});
  requestSegment(stack, 1, true, {0xEF, 0x89});
  requestSegment(stack, 2, false, {0x19, 0x4B});
  ASSERT_EQ(stack.sent.size(), 3u);
  EXPECT_EQ(stack.sent[0].apdu(), (Octets{0x41, 5, 0, 2}));
  EXPECT_EQ(stack.sent[1].apdu(), (Octets{0x41, 5, 2, 2})) << "the window closes at segment 2, the last";
  // A ComplexACK of ReadProperty (service 12) that echoes the object and property, followed by the
  // value between 0x3E and 0x3F.
  EXPECT_EQ(stack.sent[2].apdu(),
            (Octets{0x30, 5, 12, 0x0C, 0x02, 0x05, 0xEF, 0x89, 0x19, 0x4B, 0x3E, 0xC4, 0x02, 0x05, 0xEF, 0x89, 0x3F}));
  EXPECT_TRUE(allFree());
}

TEST(ReassemblyOutOfTurn, SegmentsOutOfTurnAreRefusedOrAskedForAgain) {
  struct Case {
    const char* name;
    std::vector<std::pair<octet, octet>> segments;  // sequence number, window
    Octets lastReply;
  };
  // A first segment other than 0 is aborted, and windows of 0 or above 127 are rejected. A fifth
  // segment exceeds the 4 accepted and is aborted. A gap draws a negative SegmentACK (0x43) for 0,
  // the last segment in order. A repeated segment draws no new reply, so the last stays the
  // acknowledgement of 0.
  const Case cases[] = {
      {"a transaction that starts later than segment 0", {{1, 2}}, {0x71, 5, 2}},
      {"a proposed window of 0", {{0, 0}}, {0x60, 5, 6}},
      {"a proposed window above 127", {{0, 128}}, {0x60, 5, 6}},
      {"more segments than accepted", {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}}, {0x71, 5, 1}},
      {"a gap asks again from the last in order", {{0, 2}, {2, 2}}, {0x43, 5, 0, 2}},
      {"a duplicate in the window is ignored", {{0, 2}, {1, 2}, {1, 2}}, {0x41, 5, 0, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    takeSegmentsOfPeers();
    // Each segment carries one parameter octet and has more-follows set, so no case completes a
    // request.
    for (auto [seq, window] : c.segments) requestSegment(stack, seq, true, {0x0C}, window);
    ASSERT_FALSE(stack.sent.empty());
    EXPECT_EQ(stack.sent.back().apdu(), c.lastReply);
  }
}

TEST_F(Reassembly, AFifthTransactionFindsNoMachineAndAnAbandonedOneIsReleased) {
  // Five invoke ids each open a transaction. Only four machines exist, so the fifth is aborted
  // with reason 1.
  for (octet id = 1; id <= 5; ++id) requestSegment(stack, 0, true, {0x0C}, 2, id);
  ASSERT_EQ(stack.sent.size(), 5u);
  EXPECT_EQ(stack.sent[4].apdu(), (Octets{0x71, 5, 1}));
  // With no further segment, each machine is given up after four segment timeouts of 10 s.
  stack.advance(4 * 10000 + 500);
  EXPECT_TRUE(allFree()) << "four segment timeouts without a segment";
}

// A sender may pause between two segments: the receiver waits four segment
// timeouts (10 s each here) for the next one, from whichever segment came
// last, and only then gives the transaction up, silently; what the peer sends
// after that starts no transaction and is aborted.
TEST(ReassemblyPause, ThePeerMayPauseUpToFourSegmentTimeoutsBetweenTwoSegments) {
  struct Segment {
    octet seq;
    bool more;
    Octets payload;
  };
  // ReadProperty of the Device's object-identifier, in three pieces.
  const Segment first{0, true, {0x0C, 0x02, 0x05}}, second{1, true, {0xEF, 0x89}}, last{2, false, {0x19, 0x4B}};
  struct Case {
    const char* name;
    std::vector<Segment> before, after;  // the pause lies between them
  };
  const Case cases[] = {
      {"after the first segment", {first}, {second, last}},
      {"within a window", {first, second}, {last}},
      {"after a gap was asked for again", {first, last}, {second, last}},
  };
  const Octets answer = {0x30, 5,    12,   0x0C, 0x02, 0x05, 0xEF, 0x89, 0x19,
                         0x4B, 0x3E, 0xC4, 0x02, 0x05, 0xEF, 0x89, 0x3F};
  const Octets abortInvalidApdu = {0x71, 5, 2};
  for (const Case& c : cases) {
    // Pauses of 15 s and 39.5 s lie within the four segment timeouts of 40 s; 40.5 s lies beyond
    // them.
    for (uint32_t pauseMs : {15000u, 39500u, 40500u}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(pauseMs) + " ms");
      StackHarness stack;
      takeSegmentsOfPeers();
      for (const Segment& s : c.before) requestSegment(stack, s.seq, s.more, s.payload);
      stack.advance(pauseMs);
      const bool kept = pauseMs < 40000;
      // A transaction given up is freed silently, so allFree alone shows it. The segments that
      // follow then start no transaction and draw an Abort.
      EXPECT_EQ(allFree(), !kept);
      for (const Segment& s : c.after) requestSegment(stack, s.seq, s.more, s.payload);
      ASSERT_FALSE(stack.sent.empty());
      EXPECT_EQ(stack.sent.back().apdu(), kept ? answer : abortInvalidApdu);
      EXPECT_TRUE(allFree());
    }
  }
}

TEST_F(Reassembly, ASegmentedComplexACKCompletesTheGatewaysRequest) {
  SegmentingDevice device(stack);
  frSource* to = nullptr;
  const int id = frOpenRequest(1000, frServiceReadProperty, nullptr, &to);
  ASSERT_GE(id, 0);
  requests[id].src = *to;
  const octet i = static_cast<octet>(id);
  // 0x3C is a ComplexACK with the segmented and more-follows bits, sequence 0, window 1.
  stack.receive({0x01, 0x00, 0x3C, i, 0, 1, frServiceReadProperty, 0x0C, 0x02, 0x00, 0x03}, client);
  stack.cycle();
  stack.receive({0x01, 0x00, 0x38, i, 1, 1, frServiceReadProperty, 0xE8, 0x19, 0x4B, 0x3E, 0x21, 0x01, 0x3F}, client);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 2u);
  // The gateway acknowledges each segment as a client, with the server bit clear.
  EXPECT_EQ(stack.sent[0].apdu(), (Octets{0x40, i, 0, 1})) << "the client's SegmentACK";
  EXPECT_EQ(stack.sent[1].apdu(), (Octets{0x40, i, 1, 1}));
  // Once the last segment arrives, the reassembled answer is decoded and the request slot freed;
  // no entry appears in stack.responses.
  EXPECT_EQ(requests[id].status, reqFree) << "decoded and released";
  EXPECT_TRUE(stack.responses.empty());
  EXPECT_TRUE(allFree());
}

}  // namespace
