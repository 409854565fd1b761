// The configuration store reading the main configuration file: every setting
// in its order, the first bad one ending the reading, numbers clamped to their
// fields, and the write-back of single settings.
#include "application/device/vaza_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/fr.h"

using nlohmann::json;

namespace {

const json completeFile = json::parse(R"({
  "other": {"kept": [1, 2]},
  "tukoconfig": {
    "deviceinstance": 1234, "name": "Gateway A", "location": "Plant room", "description": "Main gateway",
    "pollrate": 15, "lifetime": 600, "database_revision": 7, "apdutimeout": 6000, "apduretries": 3,
    "udpport": 47809, "forcepush": 60, "cloudinstance": "mqtt.example.test", "log_level": "notice",
    "bbmdttl": 600, "bbmdaddress": "10.0.0.1", "bacnetDevices": [], "mqttDevices": [],
    "gatewayDevice": {"attributetopic": "v1/attr", "telemetrytopic": "v1/tele", "token": "secret"},
    "unknown": true
  }
})");

// What the store holds, one member per setting, named by its key.
json snapshot() {
  const VazaConfig& s = VazaConfig::GetInstance();
  return {
      {"deviceinstance", s.getBACnetDevInstance()},
      {"name", s.getName()},
      {"location", s.getLocation()},
      {"description", s.getDescription()},
      {"pollrate", s.getPollRate()},
      {"lifetime", s.getCOVLifetime()},
      {"database_revision", s.getDatabaseRevision()},
      {"apdutimeout", s.getApduTimeout()},
      {"apduretries", s.getApduRetries()},
      {"udpport", s.getUdpPort()},
      {"forcepush", s.getForcePush()},
      {"cloudinstance", s.getCloudInstance()},
      {"log_level", logLevelToString(currentLogLevel())},
      {"bbmdttl", s.getBbmdTtl()},
      {"bbmdaddress", s.getBbmdAddress()},
      {"gatewayDevice",
       {{"attributetopic", s.getAttributeTopic()},
        {"telemetrytopic", s.getTelemetryTopic()},
        {"token", s.getMqttToken()}}},
  };
}

const json completeSnapshot = {
    {"deviceinstance", 1234},        {"name", "Gateway A"},
    {"location", "Plant room"},      {"description", "Main gateway"},
    {"pollrate", 15},                {"lifetime", 600},
    {"database_revision", 7},        {"apdutimeout", 6000},
    {"apduretries", 3},              {"udpport", 47809},
    {"forcepush", 60},               {"cloudinstance", "mqtt.example.test"},
    {"log_level", "notice"},         {"bbmdttl", 600},
    {"bbmdaddress", "10.0.0.1"},
    {"gatewayDevice", {{"attributetopic", "v1/attr"}, {"telemetrytopic", "v1/tele"}, {"token", "secret"}}},
};

// The BACnet settings' defaults are working ones: the product's own
// instance, a request timeout and retries, a registration every 5 minutes,
// BACnet/IP's own port.
const json defaultSnapshot = {
    {"deviceinstance", 4194301}, {"name", ""},          {"location", ""},      {"description", ""},
    {"pollrate", 0},         {"lifetime", 0},       {"database_revision", 0}, {"apdutimeout", 3000},
    {"apduretries", 3},      {"udpport", 47808},    {"forcepush", 0},      {"cloudinstance", ""},
    {"log_level", "debug"},  {"bbmdttl", 300},      {"bbmdaddress", ""},
    {"gatewayDevice", {{"attributetopic", ""}, {"telemetrytopic", ""}, {"token", ""}}},
};

struct Setting {
  const char* key;
  const char* prefix;
  const char* jsonType;  // as the JSON library names the type it expects
};

// In reading order.
const std::vector<Setting> scalarSettings = {
    {"deviceinstance", "Invalid Device Instance type: ", "number"},
    {"name", "Invalid Device Name type: ", "string"},
    {"location", "Invalid Device Location type: ", "string"},
    {"description", "Invalid Device Name type: ", "string"},
    {"pollrate", "Invalid Device Name type: ", "number"},
    {"lifetime", "Invalid COV LifeTime type: ", "number"},
    {"database_revision", "Invalid Database Revision type: ", "number"},
    {"apdutimeout", "Invalid Device APDU Timeout type: ", "number"},
    {"apduretries", "Invalid Device Apdu Retries type: ", "number"},
    {"udpport", "Invalid Device UDP Port type: ", "number"},
    {"forcepush", "Invalid Device Force Data Sync type: ", "number"},
    {"cloudinstance", "Invalid Device Cloud Instance type: ", "string"},
    {"log_level", "Invalid log level type: ", "string"},
    {"bbmdttl", "Invalid BBMD Time to Live type: ", "number"},
    {"bbmdaddress", "BBMD IP Address type: ", "string"},
};

// Settings before the failing one as in the complete file, the rest default.
json expectedUpTo(size_t failing) {
  json expected = defaultSnapshot;
  for (size_t i = 0; i < failing; ++i) expected[scalarSettings[i].key] = completeSnapshot[scalarSettings[i].key];
  return expected;
}

std::string initializeError(const json& document) {
  try {
    VazaConfig::GetInstance().Initialize(document);
  } catch (const LoaderError& e) {
    return e.what();
  }
  return "";
}

class VazaConfigTest : public ::testing::Test {
 protected:
  LoggedTempDir dir;
};

TEST_F(VazaConfigTest, CompleteFileFillsEverySetting) {
  VazaConfig::GetInstance().Initialize(completeFile);
  EXPECT_EQ(snapshot(), completeSnapshot);
  EXPECT_EQ(currentLogLevel(), notice);
  // The settings that start-up may write back.
  for (const char* key : {"deviceinstance", "name", "location", "description", "database_revision", "apdutimeout",
                          "apduretries"})
    EXPECT_TRUE(VazaConfig::GetInstance().holdsFileValue(key)) << key;
}

TEST_F(VazaConfigTest, EachMissingOrMistypedSettingEndsTheReadingThere) {
  for (size_t i = 0; i < scalarSettings.size(); ++i) {
    const Setting& setting = scalarSettings[i];
    const json wrongValue = std::string(setting.jsonType) == "number" ? json("12") : json(12);
    const char* wrongType = std::string(setting.jsonType) == "number" ? "string" : "number";
    struct Variant {
      json value;  // null: the key is removed
      const char* found;
    };
    for (const Variant& variant : {Variant{nullptr, "null"}, Variant{wrongValue, wrongType}}) {
      SCOPED_TRACE(std::string(setting.key) + " given as " + variant.found);
      initLogging(debug);
      json document = completeFile;
      if (variant.value.is_null())
        document["tukoconfig"].erase(setting.key);
      else
        document["tukoconfig"][setting.key] = variant.value;

      const std::string message = initializeError(document);
      EXPECT_EQ(message, std::string(setting.prefix) + "[json.exception.type_error.302] type must be " +
                             setting.jsonType + ", but is " + variant.found);
      json expected = expectedUpTo(i);
      // An instance the operator gave but the gateway cannot take leaves it
      // without a BACnet device; a missing one keeps the default identity.
      if (setting.key == std::string("deviceinstance") && !variant.value.is_null())
        expected["deviceinstance"] = frNoDeviceInstance;
      EXPECT_EQ(snapshot(), expected);
      EXPECT_NE(dir.log().find("emergency " + message), std::string::npos);
    }
  }
}

TEST_F(VazaConfigTest, DeviceListsAndGatewayMayBeAbsent) {
  json document = completeFile;
  document["tukoconfig"].erase("bacnetDevices");
  document["tukoconfig"].erase("mqttDevices");
  document["tukoconfig"].erase("gatewayDevice");
  VazaConfig::GetInstance().Initialize(document);
  json expected = completeSnapshot;
  expected["gatewayDevice"] = defaultSnapshot["gatewayDevice"];
  EXPECT_EQ(snapshot(), expected);
}

// A bad device list ends that list only: the cloud settings after it are
// still read, so the other devices keep their way to the cloud.
TEST_F(VazaConfigTest, ABadDeviceListIsLoggedAndTheReadingGoesOn) {
  const std::pair<const char*, json> lists[] = {
      {"an entry without a topic", json::array({{{"devicetype", "People Counter"}, {"serialnumber", "PC-1"}}})},
      {"an entry that is not an object", json::array({5})},
      {"a list that is not an array", "People Counter"},
  };
  for (const auto& [name, list] : lists) {
    SCOPED_TRACE(name);
    json document = completeFile;
    document["tukoconfig"]["mqttDevices"] = list;
    const size_t logged = dir.log().size();
    EXPECT_EQ(initializeError(document), "");
    EXPECT_EQ(snapshot(), completeSnapshot);
    EXPECT_TRUE(VazaConfig::GetInstance().getMqttDevices().empty());
    EXPECT_NE(dir.log().find("emergency Invalid Type: [json.exception.", logged), std::string::npos) << dir.log();
  }
}

TEST_F(VazaConfigTest, GatewayDeviceSettings) {
  struct Case {
    const char* name;
    json gateway;
    json expected;        // the cloud settings afterwards
    const char* message;  // empty when the file is read whole
  };
  const std::string prefix = "Invalid Type in Device Object Property References: ";
  const json empty = defaultSnapshot["gatewayDevice"];
  const std::vector<Case> cases = {
      {"only a token", {{"token", "t"}}, {{"attributetopic", ""}, {"telemetrytopic", ""}, {"token", "t"}}, ""},
      {"an array", json::array({"a", "b"}), empty, "[json.exception.type_error.302] type must be object, but is array"},
      {"a string", "abc", empty, "[json.exception.type_error.302] type must be object, but is string"},
      {"a topic of the wrong type", {{"attributetopic", 5}, {"token", "t"}}, empty,
       "[json.exception.type_error.302] type must be string, but is number"},
      {"other members", {{"token", "t"}, {"extra", 5}}, {{"attributetopic", ""}, {"telemetrytopic", ""}, {"token", "t"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json document = completeFile;
    document["tukoconfig"]["gatewayDevice"] = c.gateway;
    const std::string message = initializeError(document);
    EXPECT_EQ(message, *c.message ? prefix + c.message : "");
    EXPECT_EQ(snapshot()["gatewayDevice"], c.expected);
    EXPECT_EQ(snapshot()["bbmdaddress"], "10.0.0.1");
  }
}

TEST_F(VazaConfigTest, DocumentWithoutSettingsObjectFailsAtTheFirstSetting) {
  const std::string prefix = "Invalid Device Instance type: ";
  for (const json& document : {json::object(), json::parse(R"({"tukoconfig": "x"})"), json::array({1}),
                               json::parse(R"({"tukoconfig": [1]})")}) {
    SCOPED_TRACE(document.dump());
    EXPECT_EQ(initializeError(document).rfind(prefix, 0), 0u);
    EXPECT_EQ(snapshot(), defaultSnapshot);
  }
}

// Every other setting is read as usual: the whole store is compared, the
// settings after the one out of range included.
TEST_F(VazaConfigTest, NumbersAreClampedToTheirRangeOrRefusedWithALogLine) {
  struct Case {
    const char* key;
    json value;
    json stored;
    const char* logged;  // the level of the line naming the key and the value; empty: none
    bool holdsFileValue;
    json others = json::object();  // other settings of the file, as they stand there
  };
  const std::vector<Case> cases = {
      {"forcepush", 300, 255, "warning", false},
      {"forcepush", 255, 255, "", true},
      // The request timeout and retries: what WriteProperty takes. A timeout
      // of 0 would be none at all: a request to a silent device never ends.
      {"apdutimeout", 0, 3000, "warning", false},
      {"apdutimeout", 2999, 3000, "warning", false},
      {"apdutimeout", 3000, 3000, "", true},
      {"apdutimeout", 30000, 30000, "", true},
      {"apdutimeout", 30001, 30000, "warning", false},
      {"apdutimeout", 3000.9, 3000, "", false},
      {"apdutimeout", -0.5, 3000, "warning", false},
      {"apdutimeout", false, 3000, "warning", false},
      {"apduretries", 0, 0, "", true},
      {"apduretries", 10, 10, "", true},
      {"apduretries", 11, 10, "warning", false},
      {"apduretries", 300, 10, "warning", false},
      {"apduretries", true, 1, "", false},
      // The registration's time-to-live: below 30 s the gateway would
      // register every few seconds (every second at 0 or 1).
      {"bbmdttl", 0, 30, "warning", false},
      {"bbmdttl", 1, 30, "warning", false},
      {"bbmdttl", 29, 30, "warning", false},
      {"bbmdttl", 30, 30, "", true},
      {"bbmdttl", 1e30, 65535, "warning", false},
      // Used only with a BBMD: without one ("bbmdaddress" comes after it)
      // there is nothing to warn of.
      {"bbmdttl", 0, 30, "", false, {{"bbmdaddress", ""}}},
      {"bbmdttl", 1e30, 65535, "", false, {{"bbmdaddress", "0.0.0.0"}}},
      {"bbmdttl", 0, 30, "", false, {{"bbmdaddress", "bbmd.example"}}},
      // The gateway's own instance: a whole number a Device may take, or no
      // BACnet device at all; never the wildcard, one cut to its 22 bits, a
      // nearby one or the default, which may be a field device's identity.
      {"deviceinstance", 0, 0, "", true},
      {"deviceinstance", 4194302, 4194302, "", true},
      {"deviceinstance", 4194303, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", 5000000, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", 4294967295U, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", 4294967296ULL, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", 1e30, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", -1, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", 1234.0, 1234, "", true},
      {"deviceinstance", 1234.5, frNoDeviceInstance, "emergency", false},
      {"deviceinstance", true, frNoDeviceInstance, "emergency", false},
      {"udpport", 70000, 65535, "warning", false},
      // 0 would have the kernel pick a port no peer knows.
      {"udpport", 0, 47808, "warning", false},
      {"udpport", -1, 47808, "warning", false},
      {"udpport", 0.5, 47808, "warning", false},
      {"udpport", 1, 1, "", true},
      {"database_revision", false, 0, "", false},
      {"pollrate", 1e30, UINT64_MAX, "warning", false},
      {"pollrate", 2.5, 2, "", false},
      {"lifetime", -5, 28799, "warning", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump() + " " + c.others.dump());
    initLogging(debug);
    dir.write("vaza_log.txt", "");
    json document = completeFile;
    document["tukoconfig"][c.key] = c.value;
    document["tukoconfig"].update(c.others);
    EXPECT_EQ(initializeError(document), "");
    json expected = completeSnapshot;
    expected.update(c.others);
    expected[c.key] = c.stored;
    EXPECT_EQ(snapshot(), expected);
    // The value and its range: "is out of range 0 to 4194302", "is not a
    // whole number from 0 to 4194302".
    const std::string line = std::string(c.logged) + " Setting \"" + c.key + "\": " + c.value.dump() + " is ";
    EXPECT_EQ(dir.log().find(*c.logged ? line : " Setting \"") != std::string::npos, *c.logged != 0) << dir.log();
    if (c.stored == frNoDeviceInstance) {
      EXPECT_NE(dir.log().find("; the gateway's BACnet device is off (no Device object, no I-Am) until the file "
                               "gives a valid instance, read at the next start.\n"),
                std::string::npos)
          << dir.log();
    }
    EXPECT_EQ(VazaConfig::GetInstance().holdsFileValue(c.key), c.holdsFileValue);
  }
}

TEST_F(VazaConfigTest, PollRateAndLifetimeTakeNoBooleans) {
  for (const char* key : {"pollrate", "lifetime"}) {
    json document = completeFile;
    document["tukoconfig"][key] = true;
    EXPECT_NE(initializeError(document).find("type must be number, but is boolean"), std::string::npos) << key;
  }
}

TEST_F(VazaConfigTest, CovLifetimeOutsideOneTo28800Gives28799) {
  const std::vector<std::pair<uint64_t, uint64_t>> cases = {{0, 28799}, {1, 1}, {28800, 28800}, {28801, 28799}};
  for (auto [given, stored] : cases) {
    VazaConfig::GetInstance().SetCOVLifetime(given);
    EXPECT_EQ(VazaConfig::GetInstance().getCOVLifetime(), stored) << given;
  }
}

TEST_F(VazaConfigTest, LogLevelNamesAreExact) {
  const std::vector<std::pair<std::string, logLevel>> cases = {
      {"alert", alert},     {"critical", critical}, {"error", error}, {"warning", warning}, {"notice", notice},
      {"debug", debug},     {"emergency", emergency}, {"DEBUG", emergency}, {"", emergency}, {"info", emergency},
  };
  for (const auto& [text, level] : cases) {
    initLogging(notice);
    VazaConfig::GetInstance().SetLogLevel(text);
    EXPECT_EQ(currentLogLevel(), level) << text;
  }
}

class WriteBackTest : public VazaConfigTest {
 protected:
  void SetUp() override {
    json document = completeFile;
    document["tukoconfig"].erase("location");
    // Reading stops at "location"; the whole document is kept for write-back.
    initializeError(document);
    // Not as writeJSON formats, so that any rewrite shows.
    dir.write("tuko.json", "untouched");
  }
  void update(const std::string& key, const std::string& value) {
    VazaConfig::GetInstance().updateJSONObject(key, value, dir.file("tuko.json"));
  }
  json written() const { return json::parse(dir.read("tuko.json")); }
};

TEST_F(WriteBackTest, NumericKeysAreWrittenAsNumbersOthersAsStrings) {
  update("deviceinstance", "4321");
  EXPECT_TRUE(written()["tukoconfig"]["deviceinstance"].is_number_unsigned());
  EXPECT_EQ(written()["tukoconfig"]["deviceinstance"], 4321);
  update("name", "1234");
  EXPECT_EQ(written()["tukoconfig"]["name"], json("1234"));
  // Everything else survives: other members, unknown keys; keys sorted, indent 4.
  json expected = completeFile;
  expected["tukoconfig"].erase("location");
  expected["tukoconfig"]["deviceinstance"] = 4321;
  expected["tukoconfig"]["name"] = "1234";
  EXPECT_EQ(dir.read("tuko.json"), expected.dump(4) + "\n");
}

TEST_F(WriteBackTest, AMissingKeyOrAnUnchangedValueLeavesTheFileAlone) {
  update("name", "Gateway A");
  update("apduretries", "3");
  update("location", "Roof");
  EXPECT_EQ(dir.read("tuko.json"), "untouched");
}

TEST_F(WriteBackTest, ReadingAMissingKeyAddsNoNullMember) {
  update("name", "New name");
  const json file = written();
  EXPECT_FALSE(file["tukoconfig"].contains("location"));
  for (const auto& [key, value] : file["tukoconfig"].items()) EXPECT_FALSE(value.is_null()) << key;
}

TEST_F(WriteBackTest, InvalidUtf8BecomesReplacementCharacters) {
  update("name", "Hall \xff\xfe B");
  EXPECT_EQ(written()["tukoconfig"]["name"], "Hall \xEF\xBF\xBD\xEF\xBF\xBD B");
}

TEST_F(WriteBackTest, ANumericKeyWithoutANumberIsNotWritten) {
  update("apdutimeout", "soon");
  EXPECT_EQ(dir.read("tuko.json"), "untouched");
}

TEST_F(VazaConfigTest, WriteBackWithoutSettingsObjectDoesNothing) {
  initializeError(json::object());
  VazaConfig::GetInstance().updateJSONObject("name", "x", dir.file("tuko.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tuko.json")));
}

TEST_F(VazaConfigTest, AFailedWriteIsRepeatedByTheNextWriteBack) {
  VazaConfig::GetInstance().Initialize(completeFile);
  VazaConfig::GetInstance().updateJSONObject("name", "B", dir.file("missing/tuko.json"));
  VazaConfig::GetInstance().updateJSONObject("name", "B", dir.file("tuko.json"));
  EXPECT_EQ(json::parse(dir.read("tuko.json"))["tukoconfig"]["name"], "B");
}

TEST(ConvertToUint, ParsesLikeASignedDecimalInteger) {
  const std::vector<std::pair<std::string, unsigned int>> cases = {
      {"42", 42}, {"  +7", 7}, {"-1", 4294967295u}, {"12abc", 12}, {"2147483647", 2147483647u}};
  for (const auto& [text, value] : cases) EXPECT_EQ(convertToUint(text), value) << text;
  EXPECT_THROW(convertToUint("abc"), std::invalid_argument);
  EXPECT_THROW(convertToUint(""), std::invalid_argument);
  EXPECT_THROW(convertToUint("2147483648"), std::out_of_range);
}

TEST(SetDeviceID, ReadsTheInstanceWithoutInserting) {
  struct Device {
    uint32_t instance = 0;
  } device;
  VazaConfig::setDeviceID(json::parse(R"({"tukoconfig": {"bacnetDevices": {"deviceinstance": 77}}})"), device);
  EXPECT_EQ(device.instance, 77u);
  EXPECT_THROW(VazaConfig::setDeviceID(json::parse(R"({"tukoconfig": {"bacnetDevices": [1]}})"), device),
               nlohmann::json::type_error);
}

}  // namespace
