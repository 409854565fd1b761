// WriteProperty on the gateway's Device object: which properties may be
// written, with which datatype and range, and the PortConfig setter that
// stores each one (and writes it back to the main configuration file).
#include <cstring>
#include <string>

#include "application/comm_config.h"
#include "application/logging.h"
#include "application/text/utf8.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "bacnet/stack/value_types.h"
#include "integration/stack_strings.h"

namespace {

constexpr dword longestText = 80;  // the octets a Device text holds (FRRCString)

// resources / no-space-to-write-property: the main configuration file could
// not be rewritten (a full disk, most likely), so the value was not taken.
constexpr int notStored = 0x00030014;

int outOfRange() { return (int)frErrValueOutOfRange; }

int stored(bool taken) { return taken ? 0 : notStored; }

// The instance and the name identify the device: a change of either is a
// new database revision.
void raiseRevision() { PortConfig.SetDeviceDatabaseRevision(PortConfig.databaserevision, true); }

int storeApduTimeout(const frVbag* v) {
  if (v->pd.uval < frShortestApduTimeoutMs || v->pd.uval > frLongestApduTimeoutMs) return outOfRange();
  return stored(PortConfig.SetApduTimeout(v->pd.uval));
}

int storeApduRetries(const frVbag* v) {
  if (v->pd.uval > frMostApduRetries) return outOfRange();
  return stored(PortConfig.SetApduRetries(static_cast<uint8_t>(v->pd.uval)));
}

int storeInstance(const frVbag* v) {
  const dword instance = frObjectInstance(v->pd.uval);
  if (frObjectType(v->pd.uval) != frObjDevice || instance > frLargestDeviceInstance) return outOfRange();
  if (!PortConfig.SetRootDeviceInstance(instance)) return notStored;
  raiseRevision();
  return 0;
}

// A text goes into the settings file as it is: UTF-8 only (character set 0),
// well formed and without NUL, which would cut it short, and no longer than
// the Device's texts hold.
int checkText(const frString* s) {
  if (!s) return (int)frErrInvalidDataType;
  if (s->charset != chrsUTF8) return (int)frErrCharacterSetNotSupported;
  if (s->len > longestText) return outOfRange();
  const std::string_view text(reinterpret_cast<const char*>(s + 1), s->len);
  if (text.find('\0') != std::string_view::npos || !isValidUtf8(text)) return outOfRange();
  return 0;
}

template <bool (CommConfig::*Setter)(const std::string&)>
int storeText(const frVbag* v) {
  if (const int refused = checkText(v->pd.sp)) return refused;
  return stored((PortConfig.*Setter)(stackStringToCString(v->pd.sp)));
}

// A device must have a name; writing the one it has changes nothing, so the
// revision stays.
int storeName(const frVbag* v) {
  if (const int refused = checkText(v->pd.sp)) return refused;
  const std::string name = stackStringToCString(v->pd.sp);
  if (name.empty()) return outOfRange();
  if (name == PortConfig.rootdevname) return 0;
  if (!PortConfig.SetRootDeviceName(name)) return notStored;
  raiseRevision();
  return 0;
}

struct Writable {
  dword propid;
  byte datatype;
  int (*store)(const frVbag* v);
};

const Writable writables[] = {
    {frPropApduTimeout, adtUnsigned, storeApduTimeout},
    {frPropDescription, adtCharString, storeText<&CommConfig::SetRootDeviceDescription>},
    {frPropLocation, adtCharString, storeText<&CommConfig::SetRootDeviceLocation>},
    {frPropNumberOfApduRetries, adtUnsigned, storeApduRetries},
    {frPropObjectIdentifier, adtObjectID, storeInstance},
    {frPropObjectName, adtCharString, storeName},
};

}  // namespace

extern "C" int fraWriteProperty(dword objid, dword propid, dword, frVbag* vp) {
  makeLog(debug, "int fraWriteProperty(dword, dword, dword, frVbag*)");
  if (frObjectType(objid) != frObjDevice) return (int)frErrWriteAccessDenied;
  for (const Writable& w : writables) {
    if (w.propid != propid) continue;
    if (vp->pdtype != w.datatype || vp->narray != 0) return (int)frErrInvalidDataType;
    return w.store(vp);
  }
  return (int)frErrWriteAccessDenied;
}
