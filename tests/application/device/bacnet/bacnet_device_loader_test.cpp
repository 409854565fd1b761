// The "bacnetDevices" loader: what a device and its objects hold once
// loaded, and every malformed member ending the loading with its message
// while the devices before it stay.
#include "application/device/bacnet/bacnet_device_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/logged_temp_dir.h"
#include "support/bacnet_device_entry.h"

namespace {

using nlohmann::json;

// Analog input 1, its Present_Value and Units polled, COV increment 0.5.
json analogInput(const std::string& name) { return objectRef(name, "analog-input", 1, {85, 117}, "0.5"); }

// A device on COV with one such object, "Temp".
json covDevice(const std::string& instance, const std::string& serial) {
  // The device has COV enabled and a single object "Temp". Tests alter this entry member by member
  // to build their cases.
  return deviceEntry(instance, serial, true, json::array({analogInput("Temp")}));
}

// The fixture owns the raw device pointers the loader appends and deletes them all on teardown,
// including those loaded before a failure.
class BACnetDeviceLoader : public ::testing::Test {
 protected:
  ~BACnetDeviceLoader() override {
    for (bacnetDevice* device : devices) delete device;
  }

  // The loader's message, or "" when it loaded everything.
  std::string load(const json& list, uint32_t forcePush = 60, uint64_t covLifetime = 600) {
    // On a LoaderError the devices appended before the throw stay in `devices`. The tests rely on
    // this to check what survives a bad entry.
    try {
      loadBACnetDevices(list, forcePush, covLifetime, devices);
    } catch (const LoaderError& e) {
      return e.what();
    }
    return "";
  }

  // at() makes a missing device fail the test instead of reading past the vector.
  bacnetDevice& device(size_t i) { return *devices.at(i); }

  LoggedTempDir dir;
  std::vector<bacnetDevice*> devices;
};

TEST_F(BACnetDeviceLoader, DevicesAndObjectsHoldTheirEntries) {
  // The leading spaces are tolerated: this instance reads as 77.
  json second = covDevice("  77", "BAC-2");
  second["isCovEnabled"] = false;
  second["objproprefs"] = json::array({analogInput("b"), analogInput("a"), analogInput("c")});
  // A single number as "property" gives one property reference, and a missing "property" gives
  // none (see "b" and "a" below).
  second["objproprefs"][0]["property"] = 85;
  second["objproprefs"][1].erase("property");
  second["objproprefs"][2]["object-type"] = "multi-state-value";
  second["objproprefs"][2]["object-instance"] = 4194303;
  // The leading space is skipped and the trailing " kW" is ignored, so this reads as -1.0.
  second["objproprefs"][2]["cov"] = " -1 kW";
  json third = covDevice("0", "BAC-3");
  // A device without "objproprefs" loads with no objects, and the unknown member is ignored.
  third.erase("objproprefs");
  third["unknown"] = "ignored";

  // The force push of 45 reaches each object's ForcePushTimeout, and the COV lifetime of 600
  // reaches both the device and its objects.
  ASSERT_EQ(load(json::array({covDevice("1234", "BAC-1"), second, third}), 45, 600), "");
  ASSERT_EQ(devices.size(), 3u);

  EXPECT_EQ(device(0).instance, 1234u);
  EXPECT_TRUE(device(0).COVEnabled);
  EXPECT_EQ(device(0).GetSerialNumber(), "BAC-1");
  EXPECT_EQ(device(0).covlifetime, 600u);
  const BACnetObjRef& temp = *device(0).mObjRef.at("Temp");
  EXPECT_EQ(temp.type, 0);
  EXPECT_EQ(temp.instance, 1u);
  EXPECT_EQ(temp.priority, 8u);
  EXPECT_FLOAT_EQ(temp.cov, 0.5f);
  EXPECT_EQ(temp.ForcePushTimeout, 45u);
  EXPECT_EQ(temp.covlifetime, 600u);
  EXPECT_TRUE(temp.objectCOVSupport);
  EXPECT_FALSE(temp.covSubscription);
  ASSERT_EQ(temp.propertyRef.size(), 2u);
  EXPECT_EQ(temp.propertyRef[0]->propertyID, 85u);
  EXPECT_EQ(temp.propertyRef[1]->propertyID, 117u);
  EXPECT_EQ(temp.propertyRef[1]->objectInstance, 1u);
  EXPECT_FALSE(temp.propertyRef[0]->valueChanged);

  EXPECT_EQ(device(1).instance, 77u);
  EXPECT_FALSE(device(1).COVEnabled);
  std::vector<std::string> names;
  for (const auto& [name, object] : device(1).mObjRef) names.push_back(name);
  // The objects were given in the order b, a, c but iterate as a, b, c, so mObjRef is kept sorted
  // by name.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(device(1).mObjRef.at("b")->propertyRef.size(), 1u);
  EXPECT_TRUE(device(1).mObjRef.at("a")->propertyRef.empty());
  const BACnetObjRef& c = *device(1).mObjRef.at("c");
  EXPECT_EQ(c.type, 19);
  EXPECT_EQ(c.instance, 4194303u);
  EXPECT_FLOAT_EQ(c.cov, -1.0f);

  EXPECT_EQ(device(2).instance, 0u);
  EXPECT_TRUE(device(2).mObjRef.empty());
}

TEST_F(BACnetDeviceLoader, EveryObjectTypeOfTheTable) {
  const std::vector<std::pair<std::string, int>> types = {
      {"analog-input", 0},       {"analog-output", 1},       {"analog-value", 2},       {"binary-input", 3},
      {"binary-output", 4},      {"binary-value", 5},        {"multi-state-input", 13}, {"multi-state-output", 14},
      {"multi-state-value", 19}, {"pulse-converter", 24},    {"large-analog-value", 46}};
  json entry = covDevice("1", "S");
  entry["objproprefs"] = json::array();
  // Each object is named after its type text, so every type lands under its own key and can be
  // checked against its number.
  for (const auto& [text, number] : types) {
    json ref = analogInput(text);
    ref["object-type"] = text;
    entry["objproprefs"].push_back(ref);
  }
  ASSERT_EQ(load(json::array({entry})), "");
  for (const auto& [text, number] : types) EXPECT_EQ(device(0).mObjRef.at(text)->type, number) << text;
}

TEST_F(BACnetDeviceLoader, OfTwoObjectsWithOneNameTheFirstIsKept) {
  json entry = covDevice("1234", "BAC-1");
  json second = analogInput("Temp");
  second["object-instance"] = 2;
  entry["objproprefs"].push_back(second);
  ASSERT_EQ(load(json::array({entry})), "");
  ASSERT_EQ(device(0).mObjRef.size(), 1u);
  EXPECT_EQ(device(0).mObjRef.at("Temp")->instance, 1u);
  // The first "Temp" (instance 1) is kept; the second (instance 2) is dropped with a warning
  // naming the device instance.
  EXPECT_NE(dir.log().find("warning BACnet device 1234: a second object named \"Temp\" is ignored"),
            std::string::npos);
}

TEST_F(BACnetDeviceLoader, NumbersAndTextsAreReadAsTheStoreReadsThem) {
  struct Case {
    const char* member;
    json value;
    double read;  // as the device or object holds it
  };
  // A string yields its leading number ("+12abc" gives 12, "\t3" gives 3), a fraction is cut
  // toward zero (2.7 gives 2, 4194303.5 gives 4194303), and a boolean counts as 1 or 0. A priority
  // of 300 is kept as it is.
  const std::vector<Case> cases = {
      {"deviceinstance", "4194303", 4194303},  {"deviceinstance", "+12abc", 12},
      {"deviceinstance", "-0", 0},              {"object-instance", 2.7, 2},
      {"object-instance", true, 1},             {"object-instance", 4194303.5, 4194303},
      {"priority", 300, 300},                   {"priority", false, 0},
      {"cov", "2.5abc", 2.5},                   {"cov", "+0.25", 0.25},
      {"cov", ".5", 0.5},                       {"cov", "\t3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + c.value.dump());
    json entry = covDevice("1", "S");
    if (std::string(c.member) == "deviceinstance")
      entry[c.member] = c.value;
    else
      entry["objproprefs"][0][c.member] = c.value;
    // The devices from the previous case are freed so that device(0) is this case's device.
    for (bacnetDevice* loaded : devices) delete loaded;
    devices.clear();
    ASSERT_EQ(load(json::array({entry})), "");
    const BACnetObjRef& object = *device(0).mObjRef.at("Temp");
    // All four fields are widened to double so that one comparison fits every member; the integer
    // values here are exact in a double.
    const std::map<std::string, double> held = {{"deviceinstance", device(0).instance},
                                                {"object-instance", object.instance},
                                                {"priority", object.priority},
                                                {"cov", object.cov}};
    EXPECT_DOUBLE_EQ(held.at(c.member), c.read);
  }
}

// A null value removes the member, which gives the "missing" cases; any other value replaces it.
json withDevice(const char* member, json value) {
  json entry = covDevice("2", "BAC-2");
  if (value.is_null())
    entry.erase(member);
  else
    entry[member] = value;
  return entry;
}

// This works like withDevice but on the first (and only) object reference.
json withObject(const char* member, json value) {
  json entry = covDevice("2", "BAC-2");
  json& ref = entry["objproprefs"][0];
  if (value.is_null())
    ref.erase(member);
  else
    ref[member] = value;
  return entry;
}

// These are the prefixes the loader puts before its messages for object reference errors and
// device instance errors.
const std::string refs = "Invalid Type in Device Object Property References: ";
const std::string sourceId = "Invalid Source Device ID: ";

// "type must be <expected>, but is <found>", as the JSON library words it.
std::string typeError(const char* expected, const char* found) {
  // For example, typeError("string", "null") gives "[json.exception.type_error.302] type must be
  // string, but is null".
  return std::string("[json.exception.type_error.302] type must be ") + expected + ", but is " + found;
}

struct BadEntry {
  const char* name;
  json entry;  // the second device's
  std::string message;
};

std::vector<BadEntry> badEntries() {
  const auto notAnInstance = [](const char* text) {
    // A device instance is a string that must hold a number from 0 to 4194303. "-1", "4194304" and
    // "99999999999" all give this range message rather than wrapping around.
    return sourceId + "\"" + text + "\" is not a device instance from 0 to 4194303";
  };
  const auto badObjectInstance = [](const char* number) {
    return refs + "\"object-instance\" " + number + " of object \"Temp\" is not an instance from 0 to 4194303";
  };
  const auto badCov = [](const char* text) {
    return refs + "\"cov\" \"" + text + "\" is not a number in object \"Temp\"";
  };
  // An entry that is the number 5 fails on its first member access with the library's at() error
  // 304. A "cov" that overflows a float, or that is "nan", is reported as not a number.
  return {
      {"instance missing", withDevice("deviceinstance", nullptr), sourceId + typeError("string", "null")},
      {"instance a number", withDevice("deviceinstance", 1234), sourceId + typeError("string", "number")},
      {"instance no number", withDevice("deviceinstance", "abc"), notAnInstance("abc")},
      {"instance -1", withDevice("deviceinstance", "-1"), notAnInstance("-1")},
      {"instance above 22 bits", withDevice("deviceinstance", "4194304"), notAnInstance("4194304")},
      {"instance beyond 32 bits", withDevice("deviceinstance", "99999999999"), notAnInstance("99999999999")},
      {"entry not an object", 5, sourceId + "[json.exception.type_error.304] cannot use at() with number"},
      {"COV status a string", withDevice("isCovEnabled", "true"),
       "Invalid COV Status: " + typeError("boolean", "string")},
      {"COV status missing", withDevice("isCovEnabled", nullptr), "Invalid COV Status: " + typeError("boolean", "null")},
      {"serial a number", withDevice("serialnumber", 5), "Invalid Serial Number: " + typeError("string", "number")},
      {"serial missing", withDevice("serialnumber", nullptr), "Invalid Serial Number: " + typeError("string", "null")},
      {"references an object", withDevice("objproprefs", json::object({{"a", 1}})), refs + typeError("array", "object")},
      {"reference not an object", withDevice("objproprefs", json::array({5})),
       refs + "[json.exception.type_error.304] cannot use at() with number"},
      {"property a string", withObject("property", "85"), refs + typeError("number", "string")},
      {"property element a string", withObject("property", json::array({85, "x"})), refs + typeError("number", "string")},
      {"name missing", withObject("name", nullptr), refs + typeError("string", "null")},
      {"object type a number", withObject("object-type", 3), refs + typeError("string", "number")},
      {"object type unknown", withObject("object-type", "analog"),
       refs + "unknown \"object-type\" \"analog\" in object \"Temp\""},
      {"object instance missing", withObject("object-instance", nullptr), refs + typeError("number", "null")},
      {"object instance a string", withObject("object-instance", "1"), refs + typeError("number", "string")},
      {"object instance -1", withObject("object-instance", -1), badObjectInstance("-1")},
      {"object instance above 22 bits", withObject("object-instance", 4194304), badObjectInstance("4194304")},
      {"priority a string", withObject("priority", "8"), refs + typeError("number", "string")},
      {"priority missing", withObject("priority", nullptr), refs + typeError("number", "null")},
      {"cov a number", withObject("cov", 0.5), refs + typeError("string", "number")},
      {"cov missing", withObject("cov", nullptr), refs + typeError("string", "null")},
      {"cov no number", withObject("cov", "abc"), badCov("abc")},
      {"cov beyond a float", withObject("cov", "1e39"), badCov("1e39")},
      {"cov not finite", withObject("cov", "nan"), badCov("nan")},
  };
}

TEST_F(BACnetDeviceLoader, MalformedEntryEndsTheLoadingAndKeepsTheDevicesBefore) {
  for (const BadEntry& bad : badEntries()) {
    SCOPED_TRACE(bad.name);
    for (bacnetDevice* loaded : devices) delete loaded;
    devices.clear();
    // The log is emptied for each case so that a line from an earlier case cannot satisfy this
    // case's search.
    dir.write("vaza_log.txt", "");
    // The bad entry sits between two good ones. Loading stops at it, so only BAC-1 is left and
    // BAC-3 is never read.
    const json list = json::array({covDevice("1", "BAC-1"), bad.entry, covDevice("3", "BAC-3")});
    EXPECT_EQ(load(list), bad.message);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(device(0).GetSerialNumber(), "BAC-1");
    EXPECT_NE(dir.log().find("emergency " + bad.message), std::string::npos);
  }
}

TEST_F(BACnetDeviceLoader, ListThatIsNotAnArrayLoadsNothing) {
  // A list that is not an array fails with the array type error. Null and an empty array load
  // nothing and raise no error.
  EXPECT_EQ(load(json::object({{"deviceinstance", "1"}})), refs + typeError("array", "object"));
  EXPECT_EQ(load("devices"), refs + typeError("array", "string"));
  EXPECT_EQ(load(nullptr), "");
  EXPECT_EQ(load(json::array()), "");
  EXPECT_TRUE(devices.empty());
}

// Through the configuration store: the loader's message is raised unchanged
// (not prefixed again), and the store's force push and lifetime reach the
// objects.
// A bad entry ends the device list, not the reading of the file: the cloud
// settings after it are still read.
TEST_F(BACnetDeviceLoader, TheStoreFilesTheDevicesBeforeABadEntryAndReadsOn) {
  // Every tukoconfig key is present. The second device's "cov" is "x", and "gatewayDevice" comes
  // after "bacnetDevices" so that the reading beyond the failure can be seen.
  json document = {{"tukoconfig",
                    {{"deviceinstance", 1},  {"name", "n"},       {"location", "l"},   {"description", "d"},
                     {"pollrate", 10},       {"lifetime", 0},     {"database_revision", 1},
                     {"apdutimeout", 3000},  {"apduretries", 3},  {"udpport", 47808},  {"forcepush", 30},
                     {"cloudinstance", "c"}, {"log_level", "debug"}, {"bbmdttl", 0},   {"bbmdaddress", ""},
                     {"bacnetDevices", json::array({covDevice("10", "STORE-1"), withObject("cov", "x")})},
                     {"gatewayDevice", {{"token", "after"}}}}}};
  VazaConfig& store = VazaConfig::GetInstance();
  // The store is a single instance for the whole process, so earlier tests may already have filed
  // devices; the count is taken as a baseline.
  const size_t before = store.getBACnetDevices().size();
  EXPECT_NO_THROW(store.Initialize(document));
  // The token "after" is read, so the store caught the loader's error and went on reading the
  // file.
  EXPECT_EQ(store.getMqttToken(), "after");
  EXPECT_NE(dir.log().find("emergency " + refs + "\"cov\" \"x\" is not a number in object \"Temp\"\n"),
            std::string::npos)
      << dir.log();
  // The store's devices live as long as the process, outside the store too.
  static auto* const kept = new std::vector<bacnetDevice*>();
  *kept = store.getBACnetDevices();
  ASSERT_EQ(store.getBACnetDevices().size(), before + 1);
  bacnetDevice& filed = *store.getBACnetDevices().back();
  EXPECT_EQ(filed.GetSerialNumber(), "STORE-1");
  // With "lifetime" 0 in the document, the device and its objects get 28799. The store therefore
  // passes a nonzero lifetime, while "forcepush" 30 arrives unchanged.
  EXPECT_EQ(filed.covlifetime, 28799u);
  EXPECT_EQ(filed.mObjRef.at("Temp")->ForcePushTimeout, 30u);
  EXPECT_EQ(filed.mObjRef.at("Temp")->covlifetime, 28799u);
}

}  // namespace
