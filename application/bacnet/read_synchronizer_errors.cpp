// A failed result of a remote object: its log line, and the fallbacks some
// errors cause. The rows are tried from the top:
//
//   error                                  device supports COV        otherwise
//   object unknown-object                  "Unknown Object"
//   cov-subscription-failed,               the object leaves COV      text only
//   optional-functionality-not-supported,
//   no-space-to-add-list-element,
//   services value-out-of-range
//   property unknown-property              "Unknown Property"
//   a reject, an abort, or a negative      the object leaves COV      with ReadPropertyMultiple:
//   word of class 0xFFFF                                              the device polls by ReadProperty
//   a ReadPropertyMultiple answer that     the device polls by ReadProperty
//   cannot be decoded (malformed ack)
//   communication timeout                  text only, at the debug level
//   anything else                          "unknown error : " and the word
//
// A reject or abort of a ReadPropertyMultiple (an answer too big for one of
// the two sides, for instance), or an answer to it that cannot be decoded (cut
// short), makes the device poll by ReadProperty whether or not it supports
// COV: leaving COV would only make the next request larger. Fallbacks
// through these two rows are retried after fallbackRetryAfter
// (read_synchronizer_results.cpp); the COV errors are the device's answer about the object
// and stay. A time-out says nothing of the object: the device did not answer,
// and that is told once per silence of the device (integration/device_silence.h),
// so the lines of its objects are debug lines.
#include <cstdint>
#include <string>

#include "application/bacnet/read_synchronizer.h"
#include "application/logging.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

enum class Fallback { none, fromCOV, fromRPM };

struct Reaction {
  std::string text;
  Fallback fallback = Fallback::none;
  bool retried = false;
  bool routine = false;  // a debug line
};

struct CovErrorRow {
  uint32_t objectCode;
  uint32_t servicesCode;
  const char* withCOV;
  const char* withoutCOV;
};

constexpr CovErrorRow covErrorRows[] = {
    {0x1002B, 0x5002B, "COV Subscription failed, falling back to RPM-A", "COV Subscription Failure"},
    {0x1002D, 0x5002D, "COV Not Supported, falling back to RPM-A", "Object Optional Functionality Not Supported"},
    {0x30013, 0x30013, "No Space to add Subscription, falling back to RPM-A",
     "No context can be created due to resource limitations"},
    {0x50025, 0x50025, "Lifetime parameter is out of the supported range, falling back to RPM-A",
     "No context can be created due to resource limitations"},
};

bool isRejectAbortOrNegative(int32_t code) {
  const uint32_t errorClass = static_cast<uint32_t>(code) >> 16;
  return errorClass == frClassReject || errorClass == frClassAbort || (code >= -65536 && code <= -1);
}

struct Failure {
  int32_t code;
  uint8_t service;
  bool supportCOV;
  bool supportRPM;
  std::string object;  // instance ":" type
  uint32_t deviceInstance;
};

Reaction rejectReaction(const Failure& f) {
  const Reaction toRP{f.object + "->" + "Falling back to RP-A", Fallback::fromRPM, true};
  if (f.service == frServiceReadPropertyMultiple) return f.supportRPM ? toRP : Reaction{};
  if (f.supportCOV) return {f.object + "->" + "Falling back to RPM-A", Fallback::fromCOV, true};
  if (f.supportRPM) return toRP;
  return {};
}

Reaction reactionTo(const Failure& f) {
  const auto code = static_cast<uint32_t>(f.code);
  if (code == frErrUnknownObject) return {"Obj Instance " + f.object + "->" + "Unknown Object"};
  for (const CovErrorRow& row : covErrorRows) {
    if (code != row.objectCode && code != row.servicesCode) continue;
    if (f.supportCOV) return {f.object + "->" + row.withCOV, Fallback::fromCOV};
    return {f.object + "->" + row.withoutCOV};
  }
  if (code == frErrUnknownProperty) return {f.object + "->" + "Unknown Property"};
  if (isRejectAbortOrNegative(f.code)) return rejectReaction(f);
  if (code == frErrMalformedAck && f.service == frServiceReadPropertyMultiple) return rejectReaction(f);
  if (code == frErrTimeout)
    return {f.object + "-> BACnet APDU timeout from the BACnet Device: " + std::to_string(f.deviceInstance),
            Fallback::none, false, true};
  return {f.object + "-> unknown error : " + std::to_string(f.code)};
}

}  // namespace

void BACnetReadSynchronizer::handleReadErrors(std::pair<uint16_t, BACnetObjRef*> invokeID,
                                              const objectPropertyValStruct& objProperties, bacnetDevice* device) {
  const BACnetObjRef* failed = invokeID.second;
  const uint32_t target = failed->objectIdentifier();
  std::string message = std::to_string(device->instance) + " ";
  // Two configured names of one BACnet object are both told; the line keeps
  // growing, so the second repeats the first one's text.
  for (const auto& [name, object] : device->mObjRef) {
    if (object->objectIdentifier() != target) continue;
    const Reaction reaction =
        reactionTo({objProperties.errorCode, objProperties.serviceUsed, device->supportCOV, device->supportRPM,
                    std::to_string(failed->instance) + ":" + objectTypeName(failed->type), device->instance});
    message += reaction.text;
    if (reaction.fallback == Fallback::fromCOV) {
      object->objectCOVSupport = false;
      if (reaction.retried) m_covFallbacks[object.get()] = m_now;
    } else if (reaction.fallback == Fallback::fromRPM) {
      device->supportRPM = false;
      m_rpmFallbacks[device] = m_now;
    }
    if (reaction.routine)
      makeLog(debug, message);
    else
      logError(object.get(), message);
  }
}

void BACnetReadSynchronizer::logError(BACnetObjRef* object, const std::string& message) {
  // A device that stays silent or keeps refusing repeats the same line at
  // every poll: only the first goes out at the error level.
  std::string& last = m_lastError[object];
  makeLog(last == message ? debug : error, message);
  last = message;
}
