// The gateway identity: construction values, the setters' write-back to the
// main configuration file, and Initialize taking the identity from the store
// without writing unread or clamped settings over the file.
#include "application/comm_config.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/fr.h"
#include "version.h"

using nlohmann::json;

namespace {

const json mainFile = json::parse(R"({
  "site": "north",
  "tukoconfig": {
    "deviceinstance": 1234, "name": "Gateway A", "location": "Plant room", "description": "Main gateway",
    "pollrate": 15, "lifetime": 600, "database_revision": 7, "apdutimeout": 6000, "apduretries": 3,
    "udpport": 47809, "forcepush": 60, "cloudinstance": "mqtt.example.test", "log_level": "debug",
    "bbmdttl": 600, "bbmdaddress": "10.0.0.1",
    "gatewayDevice": {"token": "secret"}
  }
})");

// The file as a user might have written it: not in writeJSON's layout, so any
// rewrite shows.
const std::string userLayout = mainFile.dump(2);

// The main file with `change` merged into "tukoconfig"; a null removes the key.
json withChanges(const json& change) {
  json document = mainFile;
  for (const auto& [key, value] : change.items()) {
    if (value.is_null())
      document["tukoconfig"].erase(key);
    else
      document["tukoconfig"][key] = value;
  }
  return document;
}

class CommConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { config.setConfigurationFile(dir.file("tuko.json")); }

  // Reads the document into the store and keeps it on disk in the user's layout.
  void loadStore(const json& document) {
    dir.write("tuko.json", document.dump(2));
    try {
      VazaConfig::GetInstance().Initialize(document);
    } catch (const LoaderError&) {
    }
  }
  json file() const { return json::parse(dir.read("tuko.json")); }

  LoggedTempDir dir;
  CommConfig config;
};

TEST_F(CommConfigTest, ConstructionValues) {
  EXPECT_EQ(config.type, none);
  EXPECT_EQ(config.baudrate, 38400u);
  EXPECT_EQ(config.udpport, 47808);
  EXPECT_EQ(config.rootdevinstance, 4194301u);
  EXPECT_EQ(config.rootdevname, "Varlo Vaza 4194301");
  EXPECT_EQ(config.vnetnumber, 65535);
  EXPECT_EQ(config.bbmdaddress, "0.0.0.0");
  EXPECT_EQ(config.rootdevloc, " ");
  EXPECT_EQ(config.rootdevdesc, "  ");
  EXPECT_EQ(config.bbmdttl, 300);
  EXPECT_EQ(config.mstpmacaddress, 127);
  EXPECT_EQ(config.mstpmaxmaster, 127);
  EXPECT_EQ(config.mstpmaxinfoframes, 10);
  EXPECT_EQ(config.CommTypeStrings.at(mb_tcp), "mod_tcp");
  EXPECT_EQ(config.CommTypeStrings.at(mb_rtu), "mod_rtu");
}

TEST_F(CommConfigTest, InitializeTakesTheIdentityAndRewritesNothingUnchanged) {
  loadStore(mainFile);
  config.Initialize();

  EXPECT_EQ(config.rootdevinstance, 1234u);
  EXPECT_EQ(config.rootdevname, "Gateway A");
  EXPECT_EQ(config.rootdevloc, "Plant room");
  EXPECT_EQ(config.rootdevdesc, "Main gateway");
  EXPECT_EQ(config.databaserevision, 7u);
  EXPECT_EQ(config.apduretries, 3);
  EXPECT_EQ(config.apdutimeout, 6000u);
  EXPECT_EQ(config.udpport, 47809);
  EXPECT_EQ(config.bbmdttl, 600);
  EXPECT_EQ(config.bbmdaddress, "10.0.0.1");
  EXPECT_EQ(dir.read("tuko.json"), userLayout);

  const std::string log = dir.log();
  const std::vector<std::string> inOrder = {
      "notice Device Instance Updated to: 1234",
      "notice Device Name Updated to: Gateway A",
      "notice Device Location Updated to: Plant room",
      "notice Device Description Updated to: Main gateway",
      "notice Device APDU retries Updated to: 3",
      "notice Device APDU Timeout Updated to: 6000",
      std::string("emergency ") + versionNumber + " git hash: " + gitHash + " build date: " + buildDate + "\n",
      "emergency Varlo Vaza started.\n",
  };
  size_t at = 0;
  for (const std::string& line : inOrder) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\nin:\n" << log;
    at = found + line.size();
  }
}

TEST_F(CommConfigTest, InitializeNeverWritesUnreadOrClampedSettings) {
  struct Case {
    const char* name;
    json change;  // merged into "tukoconfig"
  };
  const std::vector<Case> cases = {
      {"reading stopped at a bad name", {{"name", 5}}},
      {"reading stopped at a missing apdutimeout", {{"apdutimeout", nullptr}}},
      {"clamped values", {{"apduretries", 300}, {"deviceinstance", -1}, {"database_revision", 1e12}}},
      {"a fraction and a boolean", {{"apdutimeout", 6000.5}, {"apduretries", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json document = withChanges(c.change);
    loadStore(document);
    config.Initialize();
    EXPECT_EQ(dir.read("tuko.json"), document.dump(2));
  }
}

TEST_F(CommConfigTest, ClampedValuesAreServedButTheFileKeepsTheUsersSetting) {
  json document = mainFile;
  document["tukoconfig"]["apduretries"] = 300;
  document["tukoconfig"]["apdutimeout"] = 0;
  loadStore(document);
  config.Initialize();
  EXPECT_EQ(config.apduretries, 10);
  EXPECT_EQ(config.apdutimeout, 3000u);
  EXPECT_EQ(file()["tukoconfig"]["apduretries"], 300);
  EXPECT_EQ(file()["tukoconfig"]["apdutimeout"], 0);
}

// A request timeout of 0 would be no timeout, a time-to-live of 0 a
// registration every second, a UDP port of 0 one the kernel picks and no peer
// knows: whichever way the file leaves these settings, the gateway runs with
// working ones.
TEST_F(CommConfigTest, TheBACnetTimersAreWorkingOnesWhateverTheFileHolds) {
  struct Case {
    const char* name;
    json change;  // merged into "tukoconfig"; null removes the key
    uint32_t timeout;
    uint8_t retries;
    uint16_t ttl;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"0 in the file", {{"apdutimeout", 0}, {"apduretries", 0}, {"bbmdttl", 0}, {"udpport", 0}}, 3000, 0, 30, 47808},
      {"keys missing", {{"apdutimeout", nullptr}}, 3000, 3, 300, 47808},
      {"the port missing", {{"udpport", nullptr}}, 6000, 3, 300, 47808},
      {"reading ended before them", {{"name", 5}}, 3000, 3, 300, 47808},
      {"reading ended at the first key", {{"deviceinstance", nullptr}}, 3000, 3, 300, 47808},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json document = withChanges(c.change);
    loadStore(document);
    config.Initialize();
    EXPECT_EQ(config.apdutimeout, c.timeout);
    EXPECT_EQ(config.apduretries, c.retries);
    EXPECT_EQ(config.bbmdttl, c.ttl);
    EXPECT_EQ(config.udpport, c.port);
  }
}

// An instance the operator gave that no Device may take would be announced
// cut to 22 bits or as the wildcard, and any other instance may be a field
// device's: the gateway runs without a BACnet device, and the file keeps the
// operator's value. A missing instance leaves the product's default identity.
TEST_F(CommConfigTest, ARefusedInstanceSwitchesTheDeviceOffAndTheFileKeepsIt) {
  const std::vector<std::pair<json, uint32_t>> cases = {
      {5000000, frNoDeviceInstance}, {-1, frNoDeviceInstance}, {"1234", frNoDeviceInstance}, {nullptr, 4194301}};
  for (const auto& [given, served] : cases) {
    SCOPED_TRACE(given.dump());
    json document = mainFile;
    if (given.is_null())
      document["tukoconfig"].erase("deviceinstance");
    else
      document["tukoconfig"]["deviceinstance"] = given;
    const size_t logged = dir.log().size();
    loadStore(document);
    config.Initialize();
    EXPECT_EQ(config.rootdevinstance, served);
    EXPECT_EQ(dir.read("tuko.json"), document.dump(2));
    const std::string shown = served == frNoDeviceInstance ? "none" : std::to_string(served);
    EXPECT_NE(dir.log().find("notice Device Instance Updated to: " + shown + "\n", logged), std::string::npos)
        << dir.log();
  }
}

TEST_F(CommConfigTest, SettersWriteBackTheirKey) {
  loadStore(mainFile);
  config.SetApduRetries(4);
  config.SetApduTimeout(9000);
  config.SetRootDeviceInstance(77);
  config.SetRootDeviceName("1234");
  config.SetRootDeviceLocation("Roof");
  config.SetRootDeviceDescription("Spare");
  json expected = mainFile;
  expected["tukoconfig"].update(json{{"apduretries", 4}, {"apdutimeout", 9000}, {"deviceinstance", 77},
                                     {"name", "1234"}, {"location", "Roof"}, {"description", "Spare"}});
  // Valid JSON, keys sorted, indent 4; "name" stays a string.
  EXPECT_EQ(dir.read("tuko.json"), expected.dump(4) + "\n");
  EXPECT_NE(dir.log().find("notice Device APDU retries Updated to: 4"), std::string::npos);
}

TEST_F(CommConfigTest, DatabaseRevisionRisesOnlyWhenChanged) {
  const std::vector<std::pair<bool, uint32_t>> cases = {{true, 8}, {false, 7}};
  for (auto [changed, stored] : cases) {
    loadStore(mainFile);
    config.SetDeviceDatabaseRevision(7, changed);
    EXPECT_EQ(config.databaserevision, stored);
    EXPECT_EQ(file()["tukoconfig"]["database_revision"], stored);
  }
}

TEST_F(CommConfigTest, ASetterOfAKeyTheFileLacksChangesTheFieldOnly) {
  json document = mainFile;
  document["tukoconfig"].erase("description");
  loadStore(document);
  config.SetRootDeviceDescription("New");
  EXPECT_EQ(config.rootdevdesc, "New");
  EXPECT_EQ(dir.read("tuko.json"), document.dump(2));
  EXPECT_NE(dir.log().find("Device Description Updated to: New"), std::string::npos);
}

TEST_F(CommConfigTest, ABBMDAddressThatIsNotDottedIPv4MeansNoRegistrationAndALevel0Line) {
  struct Case {
    std::string address;
    uint32_t served;  // host order; 0: no registration
    bool reported;
  };
  const Case cases[] = {
      {"192.0.2.10", 0xC000020A, false}, {"0.0.0.0", 0, false},      {"", 0, false},
      {"bbmd.example", 0, true},         {"10.1", 0, true},          {"192.0.2.10 ", 0, true},
      {"0xC000020A", 0, true},           {std::string("192.0.2.10\0x", 12), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    json document = mainFile;
    document["tukoconfig"]["bbmdaddress"] = c.address;
    loadStore(document);
    config.Initialize();
    EXPECT_EQ(ntohl(config.bbmdIPv4()), c.served);
    const std::string line =
        "emergency BBMD address \"" + c.address + "\" is not a dotted IPv4 address: no foreign-device registration\n";
    EXPECT_EQ(dir.log().find(line) != std::string::npos, c.reported) << dir.log();
  }
}

TEST_F(CommConfigTest, InvalidUtf8NameIsReplacedEverywhere) {
  loadStore(mainFile);
  config.SetRootDeviceName("Hall \xC3\x28 B");
  const std::string replaced = "Hall \xEF\xBF\xBD( B";
  EXPECT_EQ(config.rootdevname, replaced);
  EXPECT_EQ(file()["tukoconfig"]["name"], replaced);
  EXPECT_NE(dir.log().find("Device Name Updated to: " + replaced), std::string::npos);

  // The next start reads the rewritten file and takes the name as it stands.
  loadStore(file());
  const std::string before = dir.read("tuko.json");
  config.Initialize();
  EXPECT_EQ(config.rootdevname, replaced);
  EXPECT_EQ(dir.read("tuko.json"), before);
}

}  // namespace
