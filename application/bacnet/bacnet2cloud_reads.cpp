// The polling loop's read requests: Protocol_Services_Supported, ReadProperty
// per property, and ReadPropertyMultiple in requests of up to 100 properties.
#include <array>

#include "application/bacnet/bacnet2cloud.h"
#include "application/logging.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "integration/cov_subscriptions.h"
#include "integration/porting_hooks.h"
#include "integration/request_owners.h"

namespace {

// What one ReadPropertyMultiple request of the gateway carries at most.
constexpr std::size_t rpmTableSize = 100;

uint32_t deviceObject(uint32_t instance) { return frObjectId(frObjDevice, instance); }

void logInvokeID(int invokeID, const bacnetDevice* device, const std::string& object = {}) {
  std::string line =
      "Our Current Invoke ID is : " + std::to_string(invokeID) + " for device: " + std::to_string(device->instance);
  if (!object.empty()) line += " with property: " + object;
  makeLog(debug, line);
}

// Present_Value and Status_Flags arrive by COV notification while the
// object's subscription stands.
bool readByCOV(const bacnetDevice* device, const BACnetObjRef& object) {
  return device->supportCOV && device->COVEnabled && object.objectCOVSupport &&
         covSubscriptionStands(device->instance, object.objectIdentifier());
}

bool isCOVProperty(uint32_t property) {
  return property == frPropPresentValue || property == frPropStatusFlags;
}

// Why the stack did not issue a request, as the operator reads it; waits for
// an invoke id and back-offs are not refusals and never come here.
std::string refusalReason(int code) {
  switch (code) {
    case frRcNotBound:
      return "its address is not known yet (a Who-Is is scheduled)";
    case frRcNoMemory:
      return "out of memory";
    case frRcNoTSM:
      return "no segmentation machine free";
    case frRcInitiationDisabled:
      return "initiation disabled by Device Communication Control";
    case frRcTooLarge:
      return "the request is too large to send";
    default:
      return "the stack refused it (" + std::to_string(code) + ")";
  }
}

}  // namespace

int BACnet2Cloud::readProperty(bacnetDevice* device, BACnetObjRef* object, uint32_t objectIdentifier,
                               uint32_t property) {
  // Zero-filled; the stack owns it once the request has an invoke id.
  auto* bag = static_cast<frVbag*>(fruMalloc(sizeof(frVbag)));
  if (bag == nullptr) return frRcNoMemory;
  StackWorkLock work;
  const int invokeID = frcReadProperty(device->instance, objectIdentifier, property, frNoArrayIndex, bag);
  if (invokeID < 0) {
    fruFree(bag);
    if (invokeID == frRcNoBinding) noteBindingTableFull(device);
    return invokeID;
  }
  // Still under the work lock, so the answer cannot be handled before.
  device->SetMapInvokeID(static_cast<uint32_t>(invokeID), object, recordRequest(invokeID, device->instance));
  return invokeID;
}

int BACnet2Cloud::ReadPSS(bacnetDevice* device) {
  return readProperty(device, nullptr, deviceObject(device->instance), frPropProtocolServicesSupported);
}

int BACnet2Cloud::issueRP(bacnetDevice* device, DeviceWork& work) {
  const auto& properties = work.properties;
  while (work.pollAt < properties.size() && properties[work.pollAt].second == noProperty) ++work.pollAt;
  if (work.pollAt == properties.size()) return nothingToRead;
  auto [object, property] = properties[work.pollAt];
  const int invokeID = readProperty(device, object, object->objectIdentifier(), property);
  if (invokeID < 0) return invokeID;
  ++work.pollAt;
  logInvokeID(invokeID, device, object->name);
  return invokeID;
}

int BACnet2Cloud::issueRPM(bacnetDevice* device, DeviceWork& work) {
  std::array<frObjPropVal, rpmTableSize> table{};
  std::size_t count = 0;
  std::vector<BACnetObjRef*> covered;  // objects with entries in the table
  std::vector<BACnetObjRef*> idle;     // objects walked with nothing to read
  const auto& properties = work.properties;
  std::size_t at = work.pollAt;
  BACnetObjRef* current = nullptr;  // the object whose properties are being walked
  bool byCOV = false;
  bool reads = false;
  auto leaveObject = [&] {
    if (current && !reads) idle.push_back(current);
  };
  for (; at < properties.size(); ++at) {
    auto [object, property] = properties[at];
    if (object != current) {
      leaveObject();
      current = object;
      byCOV = readByCOV(device, *object);
      reads = false;
    }
    if (property == noProperty || (byCOV && isCOVProperty(property))) continue;
    // A full table: this property starts the next request.
    if (count == table.size()) {
      reads = true;  // its object is read, by the next request
      break;
    }
    table[count++] = frObjPropVal{object->objectIdentifier(), property, frNoArrayIndex, {}};
    if (covered.empty() || covered.back() != object) covered.push_back(object);
    reads = true;
  }
  leaveObject();
  if (count == 0) {
    work.pollAt = properties.size();
    return nothingToRead;
  }

  StackWorkLock lock;
  const int invokeID = frcReadPropertyMultiple(device->instance, table.data(), static_cast<word>(count));
  if (invokeID < 0) return invokeID;
  // Each request's invoke id is recorded for the objects it reads and for
  // those walked on the way with nothing to read.
  const uint64_t request = recordRequest(invokeID, device->instance);
  for (BACnetObjRef* object : covered) device->SetMapInvokeID(static_cast<uint32_t>(invokeID), object, request);
  for (BACnetObjRef* object : idle) device->SetMapInvokeID(static_cast<uint32_t>(invokeID), object, request);
  device->RPMIssued = true;
  logInvokeID(invokeID, device);
  work.pollAt = at;
  return invokeID;
}

void BACnet2Cloud::noteRPMNotIssued(bacnetDevice* device, int code) {
  if (code == frRcNoBinding) return noteBindingTableFull(device);
  // A device that stays unreachable fails at every attempt: the first
  // failure of a run is the one worth a line above debug.
  const bool first = m_rpmFailing.insert(device).second;
  makeLog(first ? error : debug, "BACnet: ReadPropertyMultiple for device " + std::to_string(device->instance) +
                                     " not sent: " + refusalReason(code));
}

void BACnet2Cloud::noteBindingTableFull(const bacnetDevice* device) {
  // The table does not grow while the gateway runs: one line says so.
  if (m_bindingLimitLogged) return;
  m_bindingLimitLogged = true;
  makeLog(emergency, "BACnet: the device binding table is full (" + std::to_string(frMaxDevices) +
                         " devices): device " + std::to_string(device->instance) + " and any beyond cannot be found");
}
