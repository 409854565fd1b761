// A successful result applied to its device: the services it supports, the
// values of its object, and a better service again after a fallback.
#include <iostream>
#include <stdexcept>

#include "application/bacnet/read_synchronizer.h"
#include "application/logging.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/services_supported.h"

namespace {

bool has(const OctetSequence& services, word bit) { return frHasServiceBit(services.data(), services.size(), bit); }

void applyServicesSupported(bacnetDevice* device, const PropertyValue& value) {
  const auto* services = std::get_if<OctetSequence>(&value);
  if (services == nullptr) throw std::invalid_argument("Protocol_Services_Supported is not a bit string");
  const bool rpm = has(*services, frConfirmedServiceBit(frServiceReadPropertyMultiple));
  const bool cov = has(*services, frConfirmedServiceBit(frServiceSubscribeCov));
  if (rpm) device->supportRPM = true;
  if (cov) device->supportCOV = true;
  if (!rpm && !cov) {
    std::cout << "disabling RPM Support for device: " << device->instance << "\n" << std::flush;
    device->supportRPM = false;
    device->supportCOV = false;
  }
  device->PSS = true;
}

}  // namespace

void BACnetReadSynchronizer::mapPresentValue(std::pair<uint16_t, BACnetObjRef*> objectPropertyReference,
                                             bacnetDevice* serverDevice, const objectPropertyValStruct& objProperties) {
  // An answer is dated before its values are stored, and they go into the
  // store with that time: the publisher, which may take them at once, never
  // finds them with an older one.
  const int64_t receivedAtMs = serverDevice->UpdateTimeStamp(objProperties.receivedAtMs);
  try {
    auto services = objProperties.propertyResult.find(frPropProtocolServicesSupported);
    if (services != objProperties.propertyResult.end()) applyServicesSupported(serverDevice, services->second);
    BACnetObjRef* object = objectPropertyReference.second;
    if (object != nullptr) object->SetPropertyValueMap(objProperties, receivedAtMs);
  } catch (const std::exception& e) {
    makeLog(emergency, "BACnet Device: " + std::to_string(serverDevice->instance) + " -> " + e.what());
  }
}

void BACnetReadSynchronizer::noteAnswer(bacnetDevice* device, BACnetObjRef* object, Clock::time_point now) {
  auto rpm = m_rpmFallbacks.find(device);
  if (rpm != m_rpmFallbacks.end() && now - rpm->second >= fallbackRetryAfter) {
    m_rpmFallbacks.erase(rpm);
    device->supportRPM = true;
    makeLog(notice,
            "BACnet device " + std::to_string(device->instance) + " answers again: trying ReadPropertyMultiple again");
  }
  if (object == nullptr) return;
  m_lastError.erase(object);
  auto cov = m_covFallbacks.find(object);
  if (cov != m_covFallbacks.end() && now - cov->second >= fallbackRetryAfter) {
    m_covFallbacks.erase(cov);
    if (!device->supportCOV) return;
    object->objectCOVSupport = true;
    makeLog(notice, "BACnet device " + std::to_string(device->instance) + " answers again: trying COV again for " +
                        object->name);
  }
}
