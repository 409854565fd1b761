/*
 * Serves the DeviceCommunicationControl request and keeps its result in three shared globals:
 * commEnabled, initiationDisabled and the deadline dccEndsAt. HandleDeviceCommunicationControl
 * decodes the duration, the mode and an optional password. It lets the application check the
 * password, then sets the flags and, for a timed disable, the deadline. dccEnableIfDue must be
 * called regularly to lift a timed disable once its deadline is reached. dccReset returns every
 * flag to enabled with no deadline.
 */
#include "bacnet/stack/dcc.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/log_line.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/replies.h"

namespace {

constexpr dword longestDurationMinutes = 65535;
constexpr dword longestPassword = 64;
constexpr int64_t msPerMinute = 60000;

// The password's characters are stored directly after its header, up to longestPassword octets;
// fruStrnEq reads a string in this layout, its text right after the header.
struct PasswordBlock {
  frString header;
  char text[longestPassword];
};

// The tag at p when it is a context tag; false at the end or otherwise.
bool nextContextTag(const octet* p, const octet* end, frTag* t) { return dTag(p, end, t) && t->context; }

}  // namespace

extern "C" {

bool commEnabled = true;
bool initiationDisabled = false;
frWorldDeadline dccEndsAt = frWorldNotRunning;

void dccReset(void) {
  commEnabled = true;
  initiationDisabled = false;
  dccEndsAt = frWorldNotRunning;
}

void HandleDeviceCommunicationControl(dword, frNpacket* am, octet* op, dword dsize, octet id) {
  octet* p = op;
  const octet* end = op + dsize;
  dword err = 0;
  frTag t;
  dword minutes = 0;
  // The duration (tag 0) is optional: when the first tag is not tag 0, minutes stays 0 and nothing
  // is consumed, so the mode is looked for at the same place.
  if (nextContextTag(p, end, &t) && t.number == 0 && t.lvt < 6) minutes = dUINT(&p, end, &err);
  if (err || !nextContextTag(p, end, &t) || t.number != 1 || t.lvt >= 6) return SendReject(am, id, frRejectInvalidTag);
  const dword mode = dENUM(&p, end, &err);
  PasswordBlock password{};
  bool hasPassword = false;
  if (!err && p < end) {
    if (!nextContextTag(p, end, &t) || t.number != 2 || t.lvt >= 6) return SendReject(am, id, frRejectInvalidTag);
    // The length is checked before decoding, so a longer password is rejected as out of range
    // rather than cut to fit.
    if (dCHARSTRINGLEN(p, end, &err) > longestPassword && !err) return SendReject(am, id, frRejectParameterOutOfRange);
    dCHARSTRING(&p, end, &password.header, longestPassword, &err);
    hasPassword = true;
  }
  if (err || p != end) return SendReject(am, id, frRejectInvalidTag);
  if (minutes > longestDurationMinutes) return SendReject(am, id, frRejectParameterOutOfRange);

  // At most 65535 * 60000 = 3,932,100,000 ms, which still fits the dword passed on below.
  const int64_t durationMs = (int64_t)minutes * msPerMinute;
  // The password is checked before the mode is validated, so an undefined mode with a wrong
  // password gets the password error, not a Reject; a mode above 255 is passed as 255.
  if (fraDeviceCommunicationControl((octet)(mode > 255 ? 255 : mode), (dword)durationMs,
                                    hasPassword ? &password.header : nullptr) == (int)frErrPasswordFailure) {
    SendError(am, id, frServiceDeviceCommunicationControl, frGetErrorClass((int)frErrPasswordFailure),
              frGetErrorCode((int)frErrPasswordFailure));
    frLogf(frLogEmergency, "Received BACnet DCC, password check failure");
    return;
  }
  switch (mode) {
    case frDccEnable:
      dccEndsAt = frWorldNotRunning;
      commEnabled = true;
      initiationDisabled = false;
      break;
    case frDccDisable:
      commEnabled = false;
      initiationDisabled = true;
      break;
    case frDccDisableInitiation:
      commEnabled = true;
      initiationDisabled = true;
      break;
    default:
      return SendReject(am, id, frRejectUndefinedEnumeration);
  }
  // A disable of either kind runs for its duration; 0 minutes: until enabled.
  if (initiationDisabled) dccEndsAt = minutes ? frWorldAfterMs((uint64_t)durationMs) : frWorldNotRunning;
  SendSACK(am, id, frServiceDeviceCommunicationControl);
  frLogf(frLogEmergency, "Rcv'd DCC mode = %ld, Enable = %s, Disable = %s, Disable-Initiation = %s", (long)mode,
         commEnabled ? "TRUE" : "FALSE", commEnabled ? "FALSE" : "TRUE", initiationDisabled ? "TRUE" : "FALSE");
}

void dccEnableIfDue(void) {
  if (!frWorldReached(dccEndsAt)) return;
  dccEndsAt = frWorldNotRunning;
  commEnabled = true;
  initiationDisabled = false;
}

bool fruStrnEq(frString* a, frString* b, int size) {
  if (!a || !b || a->charset != b->charset || a->len != b->len) return false;
  const dword n = (dword)size < a->len ? (dword)size : a->len;
  return memcmp(a + 1, b + 1, n) == 0;
}
}
