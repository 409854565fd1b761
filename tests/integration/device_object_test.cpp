// The gateway's Device object on the application's side: writes stored back
// into the main configuration file, the Device's texts, and the log lines of
// its routine accesses.
#include <gtest/gtest.h>

#include <string>

#include "application/comm_config.h"
#include "application/device/settings_document.h"
#include "application/device/vaza_config.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet_application.h"
#include "integration/stack_strings.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

using nlohmann::json;

namespace {

// The gateway's own Device object, with instance 389001 as in mainFile's "deviceinstance"; every
// request below is addressed to it.
const uint32_t device = frObjectId(8, 389001);

// The main configuration the fixture starts from. The tests expect its "database_revision" of 4
// either kept or raised to 5, and compare every other key against it unchanged.
const json mainFile = json::parse(R"({"tukoconfig": {
  "name": "Plant room gateway", "deviceinstance": 389001, "location": "Basement", "description": "Boiler house",
  "database_revision": 4, "apdutimeout": 3000, "apduretries": 3, "udpport": 47808, "pollrate": 10,
  "lifetime": 300, "forcepush": 60, "cloudinstance": "ssl://203.0.113.2:8883", "log_level": "debug",
  "bbmdttl": 60, "bbmdaddress": "0.0.0.0", "bacnetDevices": [], "mqttDevices": [],
  "gatewayDevice": {"token": "abc"}}})");

class DeviceWrites : public ::testing::Test {
 protected:
  // Writes mainFile with an indent of 2, so a file rewritten by the gateway (an indent of 4) is
  // told apart from it. Then points PortConfig at that copy and loads it before the stack is asked
  // anything.
  DeviceWrites() {
    dir.write("tuko.json", mainFile.dump(2));
    // A LoaderError from VazaConfig is swallowed so the fixture is still built; the tests check
    // only PortConfig and the file.
    try {
      VazaConfig::GetInstance().Initialize(mainFile);
    } catch (const LoaderError&) {
    }
    PortConfig.setConfigurationFile(dir.file("tuko.json"));
    PortConfig.Initialize();
    frDevInfoIsChanged();
  }
  // Points PortConfig back at piConfiguration and empties VazaConfig, so a later test does not
  // read or write this temporary directory's file.
  ~DeviceWrites() override {
    PortConfig.setConfigurationFile(piConfiguration);
    try {
      VazaConfig::GetInstance().Initialize(json::object());
    } catch (const LoaderError&) {
    }
  }
  // Sends one confirmed WriteProperty to the device for property `pid`, with `value` between the
  // opening and closing tags 3 (0x3E, 0x3F), and runs one cycle. Clearing `sent` first makes the
  // returned APDU this request's own reply; an empty result means nothing was sent. A simple
  // acknowledgement reads {0x20, 1, service}, with 1 as the invoke identifier.
  Octets write(uint32_t pid, const Octets& value) {
    stack.sent.clear();
    stack.receive(confirmedRequest(frServiceWriteProperty,
                                   cat({contextObject(0, device), contextUnsigned(1, pid), {0x3E}, value, {0x3F}})));
    stack.cycle();
    return stack.sent.empty() ? Octets{} : stack.sent.back().apdu();
  }

  LoggedTempDir dir;
  StackHarness stack;
};

TEST_F(DeviceWrites, ANewNameIsStoredWithTheRevisionAndEverythingElseKept) {
  // The expected file is mainFile with only the name changed and the revision raised from 4 to 5,
  // dumped with sorted keys, an indent of 4 and a final newline.
  ASSERT_EQ(write(77, appCharString("Boiler house gateway")), (Octets{0x20, 1, frServiceWriteProperty}));
  json expected = mainFile;
  expected["tukoconfig"]["name"] = "Boiler house gateway";
  expected["tukoconfig"]["database_revision"] = 5;
  EXPECT_EQ(dir.read("tuko.json"), expected.dump(4) + "\n") << "sorted keys, an indent of 4";
  EXPECT_EQ(PortConfig.databaserevision, 5u);
}

TEST_F(DeviceWrites, EachWritableSettingGoesToItsKey) {
  // The stored keys below trace each property to its key: 11 to apdutimeout, 73 to apduretries, 58
  // to location, 28 to description, and 75 to deviceinstance.
  ASSERT_EQ(write(11, appUnsigned(6000)), (Octets{0x20, 1, frServiceWriteProperty}));
  ASSERT_EQ(write(73, appUnsigned(5)), (Octets{0x20, 1, frServiceWriteProperty}));
  ASSERT_EQ(write(58, appCharString("Roof")), (Octets{0x20, 1, frServiceWriteProperty}));
  ASSERT_EQ(write(28, appCharString("Dach \xC3\xBC")), (Octets{0x20, 1, frServiceWriteProperty}));
  ASSERT_EQ(write(75, appObject(frObjectId(8, 1234))), (Octets{0x20, 1, frServiceWriteProperty}));
  const json stored = json::parse(dir.read("tuko.json"))["tukoconfig"];
  EXPECT_EQ(stored["apdutimeout"], 6000);
  EXPECT_EQ(stored["apduretries"], 5);
  EXPECT_EQ(stored["location"], "Roof");
  EXPECT_EQ(stored["description"], "Dach \xC3\xBC");
  EXPECT_EQ(stored["deviceinstance"], 1234);
  EXPECT_EQ(stored["database_revision"], 5) << "raised by the instance only";
}

TEST_F(DeviceWrites, ARefusedWriteLeavesTheFileAsItWas) {
  write(77, appCharString("Boiler house gateway"));
  const std::string before = dir.read("tuko.json");
  // Each refusal is answered with the same error APDU. The cases are 30001 for 11, invalid UTF-8
  // and an empty name for 77, and 81 characters for 58. After them the file must match byte for
  // byte.
  EXPECT_EQ(write(11, appUnsigned(30001)), errorApdu(frServiceWriteProperty, 0x20025));
  EXPECT_EQ(write(77, appCharString("\xFF\xFE")), errorApdu(frServiceWriteProperty, 0x20025));
  EXPECT_EQ(write(58, appCharString(std::string(81, 'x'))), errorApdu(frServiceWriteProperty, 0x20025));
  EXPECT_EQ(write(77, appCharString("")), errorApdu(frServiceWriteProperty, 0x20025)) << "a device must have a name";
  EXPECT_EQ(dir.read("tuko.json"), before);
}

TEST_F(DeviceWrites, WritingTheNameItHasKeepsTheRevisionAndEmptyTextsStayAllowedElsewhere) {
  // Writing the name the device already has is acknowledged but leaves the revision at 4. An empty
  // text is refused for the name (see the test above) yet accepted for property 58.
  ASSERT_EQ(write(77, appCharString("Plant room gateway")), (Octets{0x20, 1, frServiceWriteProperty}));
  EXPECT_EQ(PortConfig.databaserevision, 4u);
  EXPECT_EQ(json::parse(dir.read("tuko.json"))["tukoconfig"]["database_revision"], 4);
  ASSERT_EQ(write(58, appCharString("")), (Octets{0x20, 1, frServiceWriteProperty}));
  EXPECT_EQ(json::parse(dir.read("tuko.json"))["tukoconfig"]["location"], "");
}

// A write that cannot be stored (the file's directory gone, as good as a full
// disk) is refused: the device keeps its old values, so nothing that was
// acknowledged is undone by the next start.
TEST_F(DeviceWrites, AWriteThatCannotBeStoredIsRefusedAndChangesNothing) {
  // A path inside a directory that does not exist makes storing fail. The requests are then
  // answered with error 0x30014, and PortConfig keeps every old value.
  PortConfig.setConfigurationFile(dir.file("gone/tuko.json"));
  const std::string before = dir.read("tuko.json");
  EXPECT_EQ(write(77, appCharString("Boiler house gateway")), errorApdu(frServiceWriteProperty, 0x30014));
  EXPECT_EQ(write(75, appObject(frObjectId(8, 1234))), errorApdu(frServiceWriteProperty, 0x30014));
  EXPECT_EQ(write(11, appUnsigned(6000)), errorApdu(frServiceWriteProperty, 0x30014));
  EXPECT_EQ(PortConfig.rootdevname, "Plant room gateway");
  EXPECT_EQ(PortConfig.rootdevinstance, 389001u);
  EXPECT_EQ(PortConfig.apdutimeout, 3000u);
  EXPECT_EQ(PortConfig.databaserevision, 4u);

  // With the path restored, the next write stores only its own change. The file still differs from
  // `before` because it is now rewritten with apduretries 5 and an indent of 4.
  PortConfig.setConfigurationFile(dir.file("tuko.json"));
  ASSERT_EQ(write(73, appUnsigned(5)), (Octets{0x20, 1, frServiceWriteProperty}));
  const json stored = json::parse(dir.read("tuko.json"))["tukoconfig"];
  EXPECT_EQ(stored["apduretries"], 5);
  EXPECT_EQ(stored["name"], "Plant room gateway") << "the refused name never reaches the file";
  EXPECT_EQ(stored["apdutimeout"], 3000);
  EXPECT_NE(before, dir.read("tuko.json"));
}

TEST_F(DeviceWrites, RoutineAccessesOfTheDeviceLogAtTheDebugLevel) {
  // Only log lines added after this point are searched, so the fixture's own start-up lines do not
  // count.
  const size_t before = dir.log().size();
  stack.receive(confirmedRequest(frServiceReadProperty, cat({contextObject(0, device), contextUnsigned(1, 372)})));
  stack.cycle();
  const std::string log = dir.log().substr(before);
  EXPECT_NE(log.find(" debug void fraGetDeviceInfo(frDevInfo*)"), std::string::npos) << log;
  EXPECT_NE(log.find(" debug int fraHaveProperty(dword, dword)"), std::string::npos);
  EXPECT_NE(log.find(" debug int fraReadProperty(dword, dword, dword, frVbag*, dword*)"), std::string::npos);
  EXPECT_EQ(log.find("emergency"), std::string::npos);
}

// The gateway has no DeviceCommunicationControl password: a request with one
// is refused, one without is applied, and its log line says none came.
TEST_F(DeviceWrites, TheCommunicationControlLineSaysWhetherAPasswordCame) {
  // Context tag 0 carries a duration of 5, and 0x19 is context tag 1 with one octet: 0x01
  // disables, and 0x00 in the second request enables. Each expected line must appear exactly once.
  const Octets disable = cat({contextUnsigned(0, 5), {0x19, 0x01}});
  stack.receive(confirmedRequest(frServiceDeviceCommunicationControl, disable));
  stack.cycle();
  stack.receive(confirmedRequest(frServiceDeviceCommunicationControl, cat({{0x19, 0x00}})));
  stack.cycle();
  EXPECT_EQ(dir.count("Rec'd a DCC request to disable comm without a passcode. Disabling comms for 5 minutes."), 1)
      << dir.log();
  EXPECT_EQ(dir.count("Rec'd a DCC request to enable comm without a passcode."), 1);
  EXPECT_EQ(dir.count("valid passcode"), 0);
}

// The line says how long communication stays off: a request without a
// duration until it is enabled again.
TEST_F(DeviceWrites, TheCommunicationControlLineSaysHowLongItLasts) {
  struct Case {
    Octets parameters;
    const char* line;
  };
  // Each case is followed by an enabling request, so the next one starts with communication on. A
  // request without a duration must never be logged as lasting 0 minutes.
  const Case cases[] = {
      {cat({contextUnsigned(0, 5), {0x19, 0x01}}), "Disabling comms for 5 minutes."},
      {{0x19, 0x01}, "Disabling comms until enabled."},
      {cat({contextUnsigned(0, 90), {0x19, 0x02}}), "Disabling initiation of comms for 90 minutes."},
      {{0x19, 0x02}, "Disabling initiation of comms until enabled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const size_t before = dir.log().size();
    stack.receive(confirmedRequest(frServiceDeviceCommunicationControl, c.parameters));
    stack.cycle();
    stack.receive(confirmedRequest(frServiceDeviceCommunicationControl, {0x19, 0x00}));
    stack.cycle();
    const std::string log = dir.log().substr(before);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(" 0 minutes"), std::string::npos) << log;
  }
}

TEST(StackStrings, DeviceTextsAreCutAt80OctetsWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    size_t kept;
  };
  // Cut at 80 octets: 79 'a' plus a two-octet character make 81, so that character is dropped and
  // 79 are kept. 78 'a' plus a two-octet character make exactly 80 and are kept whole. 78 'a' plus
  // a three-octet character make 81, and only the 78 are kept.
  const Case cases[] = {
      {std::string(80, 'a'), 80},
      {std::string(81, 'a'), 80},
      {std::string(79, 'a') + "\xC3\xBC", 79},          // a two-octet character over the limit
      {std::string(78, 'a') + "\xC3\xBC", 80},          // ending exactly at it
      {std::string(78, 'a') + "\xE2\x82\xAC", 78},      // a three-octet one
  };
  for (const Case& c : cases) {
    // The record starts zeroed; the kept length is read from frs.len, and the text is read back
    // through stackStringToCString.
    FRRCString record{};
    setStackString(record, c.text);
    EXPECT_EQ(record.frs.len, c.kept);
    EXPECT_EQ(stackStringToCString(&record.frs), c.text.substr(0, c.kept));
  }
}

}  // namespace
