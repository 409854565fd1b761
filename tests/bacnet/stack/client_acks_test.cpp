// Acknowledgements of the gateway's ReadProperty and ReadPropertyMultiple
// requests, from the device's frame to the result the read synchronizer
// receives (propertyResponse): values, per-property errors, and answers that
// cannot be decoded, which still end their request with a word.
#include <gtest/gtest.h>

#include <cmath>

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/protocol_numbers.h"
#include "client_fixtures.h"
#include "support/property_value_text.h"
#include "support/stack_allocations.h"

namespace {

using namespace client_fixtures;

// frObjectId takes a type then an instance, so these are instance 1 of types 0, 3 and 1. The
// ordering test below expects them sorted as ai1, ao1, bi1.
constexpr dword ai1 = frObjectId(0, 1), bi1 = frObjectId(3, 1), ao1 = frObjectId(1, 1);

// Sends a ReadProperty (invoke id 0) and returns the results of `answer`.
std::vector<objectPropertyValStruct> readPropertyAnswered(StackHarness& stack, const Octets& answer,
                                                          dword objid = ai1, dword propid = 85) {
  // The bag comes from the stack's own allocator because the stack releases it when the request
  // ends. TheValueAndTheBagAreReleasedOnce counts that release.
  auto* bag = static_cast<frVbag*>(fruMalloc(sizeof(frVbag)));
  // In a fresh harness this is the first request, so it takes invoke id 0, which the answers built
  // with invoke id 0 must match.
  EXPECT_EQ(frcReadProperty(device, objid, propid, frNoArrayIndex, bag), 0);
  stack.receive(answer, at);
  // The answer is only queued by receive; this cycle decodes it and hands the result to the
  // synchronizer, so results are read after it.
  stack.cycle();
  // EXPECT rather than ASSERT: the results are still returned, so the caller's checks report what
  // arrived even when the request stayed open.
  EXPECT_EQ(requests[0].status, reqFree) << "every answer ends its request";
  return stack.results();
}

// Sends a ReadPropertyMultiple (invoke id 0, without allocating) and
// returns the results of `answer`.
std::vector<objectPropertyValStruct> readPropertyMultipleAnswered(StackHarness& stack, const Octets& answer) {
  // Service 14 with one object and, between opening tag 1 (0x1E) and closing tag 1 (0x1F), context
  // tag 0 holding property 85 (0x55).
  EXPECT_EQ(stack.request(device, 14, cat({contextObject(0, ai1), {0x1E, 0x09, 0x55, 0x1F}})), 0);
  stack.receive(answer, at);
  stack.cycle();
  EXPECT_EQ(requests[0].status, reqFree) << "every answer ends its request";
  return stack.results();
}

TEST(ReadPropertyAck, ValuesReachTheSynchronizerWithTheirTypes) {
  struct Case {
    const char* name;
    dword objid, propid;
    Octets value;
    PropertyValue expected;
  };
  // The services-supported value is a bit string of 9 octets whose first octet counts 7 unused
  // bits. The expected sequence is the 8 octets after it, so the unused-bits octet is not kept in
  // the value.
  const Case cases[] = {
      {"analog present value", ai1, 85, real(21.5f), 21.5f},
      {"binary present value", bi1, 85, enumerated(1), 1ul},
      {"object name", ai1, 77, text("Boiler flow"), std::string("Boiler flow")},
      {"status flags: fault and out of service", ai1, 111, bitString(4, {0x50}), (unsigned char)0x50},
      // Kept as a copy: the stack frees the block the octets came in.
      {"services supported", frObjectId(8, device), 97,
       {0x85, 0x09, 0x07, 0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80},
       OctetSequence{0x04, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    // The request names the same object and property as the acknowledgement, so the answer matches
    // what was asked.
    auto results = readPropertyAnswered(stack, readPropertyAck(0, c.objid, c.propid, c.value), c.objid, c.propid);
    ASSERT_EQ(results.size(), 1u);
    const objectPropertyValStruct& e = results[0];
    EXPECT_EQ(e.objectID, c.objid);
    EXPECT_EQ(e.aindex, frNoArrayIndex);
    EXPECT_EQ(e.invokeId, 0u);
    EXPECT_EQ(e.errorCode, 0);
    ASSERT_EQ(e.propertyResult.count(c.propid), 1u);
    // Values of different types are compared through their text form, so a mismatch shows both the
    // type and the value.
    EXPECT_EQ(describe(e.propertyResult.at(c.propid)), describe(c.expected));
  }
}

TEST(ReadPropertyAck, TheValueAndTheBagAreReleasedOnce) {
  StackAllocations counted;
  {
    StackHarness stack;
    stack.bind(device, at);
    // A 300-octet name, so the value needs its own block, as the message below says.
    readPropertyAnswered(stack, readPropertyAck(0, ai1, 77, text(std::string(300, 'x'))), ai1, 77);
  }
  // The harness's scope has closed by now, so anything the stack still held has been freed before
  // the live count is read.
  EXPECT_EQ(counted.live(), 0);
  EXPECT_GE(counted.allocations(), 2u) << "the bag and the string's block";
}

// Answers that end their request with a word, never silently.
TEST(ReadPropertyAck, UndecodableAnswersEndTheRequestWithAWord) {
  struct Case {
    const char* name;
    Octets answer;
    int32_t error;
    uint8_t service;  // of an entry queued by fraResponse; 0 for a value entry
  };
  // Each frame starts with 0x30 (ComplexAck), invoke id 0 and service 12. A missing tag 3 yields a
  // value entry (service 0) with frErrInvalidTag. A missing identifier yields an fraResponse entry
  // for service 12 with frErrMalformedAck.
  const Case cases[] = {
      {"a malformed Real", readPropertyAck(0, ai1, 85, {0x43, 0x41, 0xAC, 0x00}), (int32_t)frErrInvalidTag, 0},
      {"no closing tag 3", npdu(cat({{0x30, 0, 12}, contextObject(0, ai1), contextUnsigned(1, 85), {0x3E}, real(1)})),
       (int32_t)frErrInvalidTag, 0},
      {"no opening tag 3", npdu(cat({{0x30, 0, 12}, contextObject(0, ai1), contextUnsigned(1, 85), real(1)})),
       (int32_t)frErrInvalidTag, 0},
      {"no object identifier", npdu(cat({{0x30, 0, 12}, contextUnsigned(1, 85), {0x3E}, real(1), {0x3F}})),
       (int32_t)frErrMalformedAck, 12},
      {"no property identifier", npdu(cat({{0x30, 0, 12}, contextObject(0, ai1), {0x3E}, real(1), {0x3F}})),
       (int32_t)frErrMalformedAck, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    // The defaults ai1 and 85 match the identifiers in the ack frames above.
    auto results = readPropertyAnswered(stack, c.answer);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].errorCode, c.error);
    EXPECT_EQ(results[0].serviceUsed, c.service);
    EXPECT_TRUE(results[0].propertyResult.empty());
  }
}

// The frame is a ComplexAck for service 5, the SubscribeCOV just sent. It is not decoded as a
// value, so the request ends with frErrMalformedAck in the responses instead of staying open.
TEST(ComplexAck, OfAServiceWithoutAcknowledgementEndsTheRequest) {
  StackHarness stack;
  stack.bind(device, at);
  ASSERT_EQ(frcSubscribeCOV(device, ai1, 300, 60, false), 0);
  stack.receive(npdu({0x30, 0x00, 0x05, 0x09, 0x01}), at);
  stack.cycle();
  ASSERT_EQ(stack.responses.size(), 1u);
  EXPECT_EQ(stack.responses[0].error, frErrMalformedAck);
  EXPECT_EQ(requests[0].status, reqFree);
}

// The answer lists bi1 first, yet the results come out in identifier order. A repeated property
// keeps its first value (20.0, not 99.0). The failed property folds its class and code into
// errorCode: class 2, code 32 gives 2 << 16 | 32 = 0x20020.
TEST(ReadPropertyMultipleAck, OneEntryPerObjectInOrderOfIdentifier) {
  StackHarness stack;
  stack.bind(device, at);
  // Binary input 1 listed first, its present value then status flags; then
  // analog input 1 (the lower identifier) with present value, a failed
  // property and present value again, and analog output 1's priority array.
  Octets sixteen;
  // Sixteen priority slots: Null (0x00) everywhere except slot 7, which holds 21.5. The Nulls
  // arrive as NaN, as checked below.
  for (int i = 0; i < 16; ++i) sixteen = cat({sixteen, i == 7 ? real(21.5f) : Octets{0x00}});
  const Octets answer = readPropertyMultipleAck(
      0, cat({objectResults(bi1, {result(85, enumerated(1)), result(111, bitString(4, {0x10}))}),
              objectResults(ai1, {result(85, real(20.0f)), failedResult(117, 2, 32), result(85, real(99.0f))}),
              objectResults(ao1, {result(87, sixteen)})}));
  auto results = readPropertyMultipleAnswered(stack, answer);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].objectID, ai1);
  EXPECT_EQ(results[1].objectID, ao1);
  EXPECT_EQ(results[2].objectID, bi1);
  for (const auto& e : results) {
    EXPECT_EQ(e.invokeId, 0u);
    EXPECT_EQ(e.aindex, frNoArrayIndex);
    EXPECT_EQ(e.serviceUsed, 0);
  }
  EXPECT_EQ(results[0].errorCode, 0x20020) << "the failed property's word";
  EXPECT_EQ(valueOf<float>(results[0], 85), 20.0f) << "the first value of a property stays";
  EXPECT_EQ(results[0].propertyResult.count(117), 0u);
  const auto& slots = valueOf<PriorityArray>(results[1], 87);
  for (size_t i = 0; i < slots.size(); ++i) EXPECT_EQ(std::isnan(slots[i]), i != 7) << i;
  EXPECT_EQ(slots[7], 21.5f);
  EXPECT_EQ(results[2].errorCode, 0);
  EXPECT_EQ(valueOf<unsigned long>(results[2], 85), 1ul);
  EXPECT_EQ(valueOf<unsigned char>(results[2], 111), 0x10);
}

// Object identifiers 1 to 40 are passed raw, so all are type 0 and the results keep that ascending
// order.
TEST(ReadPropertyMultipleAck, FortyResultsAllArrive) {
  StackHarness stack;
  stack.bind(device, at);
  Octets objects;
  for (dword i = 1; i <= 40; ++i) objects = cat({objects, objectResults(i, {result(85, real((float)i))})});
  auto results = readPropertyMultipleAnswered(stack, readPropertyMultipleAck(0, objects));
  ASSERT_EQ(results.size(), 40u);
  for (dword i = 1; i <= 40; ++i) {
    EXPECT_EQ(results[i - 1].objectID, i);
    EXPECT_EQ(valueOf<float>(results[i - 1], 85), (float)i);
  }
}

// A value that cannot be decoded, or that this stack cannot hold, is that
// property's error; the values after it still arrive.
TEST(ReadPropertyMultipleAck, AnUndecodableValueIsOnlyThatPropertysError) {
  struct Case {
    const char* name;
    Octets bad;
    int32_t error;
  };
  // 0x43 is a Real whose header claims only 3 octets. The constructed case wraps a value in
  // context tags 0. The list holds two one-octet unsigned values under a property the stack has no
  // type for.
  const Case cases[] = {
      {"a Real of three octets", {0x43, 0x41, 0xAC, 0x00}, (int32_t)frErrInvalidTag},
      {"a constructed value where a Real belongs", {0x0E, 0x21, 0x01, 0x0F}, (int32_t)frErrInvalidTag},
      {"an unknown property holding a list", {0x21, 0x01, 0x21, 0x02}, (int32_t)frErrInvalidDataType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    // Property 400 is used only for the list case, so the value cannot be held, while the other
    // cases break property 85's Real.
    const dword badProperty = c.error == (int32_t)frErrInvalidDataType ? 400 : 85;
    auto results = readPropertyMultipleAnswered(
        stack, readPropertyMultipleAck(0, cat({objectResults(ai1, {result(badProperty, c.bad), result(77, text("AI"))}),
                                               objectResults(bi1, {result(85, enumerated(0))})})));
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].errorCode, c.error);
    EXPECT_EQ(valueOf<std::string>(results[0], 77), "AI");
    EXPECT_EQ(results[1].errorCode, 0);
    EXPECT_EQ(valueOf<unsigned long>(results[1], 85), 0ul);
  }
}

TEST(ReadPropertyMultipleAck, BrokenStructureEndsTheRequestWithAWord) {
  const Octets ok = objectResults(ai1, {result(85, real(1))});
  struct Case {
    const char* name;
    Octets results;
    // Most broken structures give the malformed-ack word. The length case overrides it: there,
    // 0x45 claims a Real of 5 octets where one follows, which yields frErrInvalidTag instead.
    dword error = frErrMalformedAck;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"not an object identifier first", cat({{0x09, 0x55}, ok})},
      {"no closing tag 1", Octets(ok.begin(), ok.end() - 1)},
      {"a result without value or error", cat({contextObject(0, ai1), {0x1E, 0x29, 0x55, 0x1F}})},
      {"a malformed error", cat({contextObject(0, ai1), {0x1E, 0x29, 0x55, 0x5E, 0x91, 0x5F, 0x1F}})},
      {"a value whose length runs past the end", cat({contextObject(0, ai1), {0x1E, 0x29, 0x55, 0x4E, 0x45, 0x08}}),
       frErrInvalidTag},
      {"garbage after a complete object", cat({ok, {0x55}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    auto results = readPropertyMultipleAnswered(stack, readPropertyMultipleAck(0, c.results));
    // serviceUsed equals frServiceReadPropertyMultiple on this entry, which tells it apart from
    // the per-object value entries.
    ASSERT_EQ(results.size(), 1u) << "only the error entry: values of a broken answer are not trusted";
    EXPECT_EQ(results[0].errorCode, (int32_t)c.error);
    EXPECT_EQ(results[0].serviceUsed, frServiceReadPropertyMultiple);
  }
}

// Every allocation failing in turn: the request ends with the values, with
// a per-property error, or with the out-of-memory word; never silently, and
// nothing is left behind.
TEST(ReadPropertyMultipleAck, OutOfMemoryIsNeverSilent) {
  Octets objects;
  // Twenty objects, each with a name string, so the decode makes many allocations for the sweep to
  // fail one at a time.
  for (dword i = 1; i <= 20; ++i) objects = cat({objects, objectResults(i, {result(77, text("sensor " + std::to_string(i)))})});
  const Octets answer = readPropertyMultipleAck(0, objects);
  sweepAllocationFailures([&](unsigned failAt) {
    StackHarness stack;
    stack.bind(device, at);
    auto results = readPropertyMultipleAnswered(stack, answer);
    ASSERT_FALSE(results.empty());
    // In the run with failAt 0, every one of the 20 objects arrives.
    if (failAt == 0) {
      EXPECT_EQ(results.size(), 20u);
      return;
    }
    // An allocation failure ends in one of two shapes. Either a single entry marked with the
    // ReadPropertyMultiple service replaces the whole answer, or all 20 entries arrive with the
    // failure as one property's error.
    const bool wholeAnswerFailed = results.size() == 1 && results[0].serviceUsed == frServiceReadPropertyMultiple;
    const bool onePropertyFailed = results.size() == 20;
    EXPECT_TRUE(wholeAnswerFailed || onePropertyFailed);
    int failed = 0;
    for (const auto& e : results) {
      if (e.errorCode == 0) continue;
      EXPECT_EQ(e.errorCode, (int32_t)frErrNoMemory);
      ++failed;
    }
    // Both shapes carry exactly one frErrNoMemory word, so the failure is reported and never
    // repeated.
    EXPECT_EQ(failed, 1);
  });
}

}  // namespace
