/*
 * Builds remote BACnet devices from the configuration's JSON list, one device per entry, checking
 * each member as it is read. loadBACnetDevices walks the list and calls readDevice, which reads
 * the device's own members and then each object reference with its polled properties through
 * readObjects and readObject. Every read runs inside readMember, which turns a JSON type error or
 * a refusedValue into a logged LoaderError carrying that member's prefix, so the first bad member
 * stops the whole load.
 */
#include "application/device/bacnet/bacnet_device_loader.h"

#include <memory>
#include <stdexcept>
#include <string>

#include "application/device/setting_number.h"
#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "application/text/json_member.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

using nlohmann::json;

constexpr const char* sourceDeviceIdError = "Invalid Source Device ID: ";
constexpr const char* covStatusError = "Invalid COV Status: ";
constexpr const char* serialNumberError = "Invalid Serial Number: ";
constexpr const char* objectReferencesError = "Invalid Type in Device Object Property References: ";


// A value of the right JSON type that the gateway cannot use.
class refusedValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const char* prefix, const char* description) {
  const std::string message = prefix + std::string(description);
  makeLog(emergency, message);
  throw LoaderError(message);
}

// Runs one read of an entry; a JSON type error or a refused value in it is
// logged and raised with the member's prefix.
template <typename Read>
auto readMember(const char* prefix, Read&& read) {
  // Other exceptions pass through untouched; a read that returns nothing, like the object list's,
  // works as well.
  try {
    return read();
  } catch (const json::exception& e) {
    fail(prefix, e.what());
  } catch (const refusedValue& e) {
    fail(prefix, e.what());
  }
}

uint32_t deviceInstance(const json& entry) {
  const std::string text = memberOrNull(entry, "deviceinstance").get<std::string>();
  unsigned int instance = 0;
  // Any std::logic_error from convertToUint becomes a refusedValue quoting the text, because
  // readMember only catches JSON errors and refusedValue and would otherwise let it escape
  // unlogged.
  try {
    instance = convertToUint(text);
  } catch (const std::logic_error&) {
    throw refusedValue("\"" + text + "\" is not a device instance from 0 to 4194303");
  }
  // A negative number has wrapped beyond the range.
  if (instance > frLargestInstance) throw refusedValue("\"" + text + "\" is not a device instance from 0 to 4194303");
  return instance;
}

// A number, true or false; a fraction is dropped.
uint32_t objectInstance(const json& value, const std::string& objectName) {
  // A boolean counts as 0 or 1; any other non-number makes get<double> raise the library's type
  // error.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  const double number = value.get<double>();
  // The bounds keep every value that truncates into range: -0.5 passes and becomes 0, 4194303.9
  // becomes 4194303, while -1 and 4194304 are refused; the negated form also refuses NaN.
  if (!(number > -1 && number < static_cast<double>(frLargestInstance) + 1.0))
    throw refusedValue("\"object-instance\" " + value.dump() + " of object \"" + objectName +
                       "\" is not an instance from 0 to 4194303");
  return static_cast<uint32_t>(number);
}

uint32_t unsignedNumber(const char* key, const json& value) {
  return static_cast<uint32_t>(readSettingNumber(key, value, UINT32_MAX, /*acceptBoolean=*/true).value);
}

// "property": an array of property identifiers, a single one, or nothing.
std::vector<uint32_t> polledProperties(const json& property) {
  std::vector<uint32_t> identifiers;
  if (property.is_array()) {
    for (const json& element : property) identifiers.push_back(unsignedNumber("property", element));
  } else if (!property.is_null()) {
    identifiers.push_back(unsignedNumber("property", property));
  }
  return identifiers;
}

std::unique_ptr<BACnetObjRef> readObject(const json& reference, uint32_t forcePushSeconds,
                                         uint64_t covLifetimeSeconds) {
  // Members are read in this order, so of several bad members the first one here is the one
  // reported.
  const std::vector<uint32_t> identifiers = polledProperties(memberOrNull(reference, "property"));
  const std::string name = memberOrNull(reference, "name").get<std::string>();
  const std::string type = memberOrNull(reference, "object-type").get<std::string>();
  const uint32_t instance = objectInstance(memberOrNull(reference, "object-instance"), name);
  const uint32_t priority = unsignedNumber("priority", memberOrNull(reference, "priority"));
  const std::string cov = memberOrNull(reference, "cov").get<std::string>();

  std::vector<std::unique_ptr<PropertyRef>> properties;
  for (uint32_t identifier : identifiers) properties.push_back(std::make_unique<PropertyRef>(identifier, instance));
  // The constructor rejects an unknown object type or a cov text that is not a number with a
  // std::logic_error; wrapping it as refusedValue adds the object's name and lets readMember log
  // it.
  try {
    return std::make_unique<BACnetObjRef>(name, type, instance, std::move(properties), priority, cov,
                                          forcePushSeconds, covLifetimeSeconds);
  } catch (const std::logic_error& e) {
    throw refusedValue(std::string(e.what()) + " in object \"" + name + "\"");
  }
}

void readObjects(const json& references, uint32_t forcePushSeconds, uint64_t covLifetimeSeconds,
                 bacnetDevice& device) {
  if (references.is_null()) return;
  // Without this check nlohmann::json would walk an object's member values, or treat a single
  // value as a one-element list.
  if (!references.is_array()) (void)references.get<json::array_t>();  // the library's own words
  for (const json& reference : references) {
    std::unique_ptr<BACnetObjRef> object = readObject(reference, forcePushSeconds, covLifetimeSeconds);
    // The name is copied because the warning needs it after the object has been moved into the
    // map; a rejected duplicate is freed, not added.
    const std::string name = object->name;
    if (!device.mObjRef.emplace(name, std::move(object)).second)
      makeLog(warning, "BACnet device " + std::to_string(device.instance) + ": a second object named \"" + name +
                           "\" is ignored; the first is kept");
  }
}

std::unique_ptr<bacnetDevice> readDevice(const json& entry, uint32_t forcePushSeconds, uint64_t covLifetimeSeconds) {
  auto device = std::make_unique<bacnetDevice>();
  // Each member is read under its own prefix; if one fails, the unique_ptr frees the half-built
  // device.
  device->instance = readMember(sourceDeviceIdError, [&] { return deviceInstance(entry); });
  device->COVEnabled = readMember(covStatusError, [&] { return memberOrNull(entry, "isCovEnabled").get<bool>(); });
  device->SetSerialNumber(
      readMember(serialNumberError, [&] { return memberOrNull(entry, "serialnumber").get<std::string>(); }));
  readMember(objectReferencesError, [&] {
    readObjects(memberOrNull(entry, "objproprefs"), forcePushSeconds, covLifetimeSeconds, *device);
  });
  device->SetCOVLifeTime(covLifetimeSeconds);
  return device;
}

}  // namespace

void loadBACnetDevices(const json& bacnetDevices, uint32_t forcePushSeconds, uint64_t covLifetimeSeconds,
                       std::vector<bacnetDevice*>& devices) {
  // A null list loads nothing; any other non-array is refused under the object-references prefix
  // before any entry is read.
  if (bacnetDevices.is_null()) return;
  readMember(objectReferencesError, [&] {
    if (!bacnetDevices.is_array()) (void)bacnetDevices.get<json::array_t>();
  });
  for (const json& entry : bacnetDevices) {
    std::unique_ptr<bacnetDevice> device = readDevice(entry, forcePushSeconds, covLifetimeSeconds);
    makeLog(debug, "BACnet device " + std::to_string(device->instance) + " loaded with " +
                       std::to_string(device->mObjRef.size()) + " objects");
    // Pushed before release: if push_back throws, the unique_ptr still owns and frees the device.
    devices.push_back(device.get());
    device.release();
  }
}

void VazaConfig::loadConfigData(const nlohmann::json& bacnetDevices) {
  // The configuration's force-push interval and COV lifetime apply to every device and object, and
  // loaded devices are appended to vDevObjPropRef.
  loadBACnetDevices(bacnetDevices, forcepush, covlifetime, vDevObjPropRef);
}
