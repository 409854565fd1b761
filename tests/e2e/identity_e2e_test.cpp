// The gateway's identity at start-up, end to end: each test starts the
// sandbox (gateway namespace, private bus) and the built vaza with its own
// settings files, then reads the log and the main configuration file.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace {

using nlohmann::json;

// Anchors a pattern at the start of an output line: a four-digit year, a three-letter month with a
// capital first letter, then day and time, and one space.
const std::string timePrefix = R"(^\d{4}-[A-Z][a-z]{2}-\d{2}T\d{2}:\d{2}:\d{2} )";

// Written by hand, unsorted and with another indent, so that any rewrite shows.
const std::string configuration = R"({"tukoconfig": {
  "name": "Plant room gateway", "deviceinstance": 389001, "location": "Basement",
  "description": "Boiler house", "pollrate": 10, "lifetime": 300, "database_revision": 4,
  "apdutimeout": 3000, "apduretries": 3, "udpport": 47808, "forcepush": 60,
  "cloudinstance": "ssl://203.0.113.2:8883", "log_level": "notice", "bbmdttl": 60,
  "bbmdaddress": "0.0.0.0", "bacnetDevices": [], "mqttDevices": [],
  "gatewayDevice": {"token": "t", "telemetrytopic": "v1/devices/me/telemetry",
                    "attributetopic": "v1/devices/me/attributes"}}, "other": [1, 2]})";

// A file that cannot be stat'ed gives 0. A rewrite by replacement changes the inode; an in-place
// rewrite keeps it, and the content comparison in the test catches that case.
ino_t inodeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Positions of each pattern in the text, which must appear in this order.
void expectInOrder(const std::string& text, const std::vector<std::string>& needles) {
  // Each search starts just past the previous match, so every needle must come after the one
  // before it. The ASSERT ends only this helper; the calling test goes on.
  size_t at = 0;
  for (const std::string& needle : needles) {
    size_t found = text.find(needle, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << needle << "\n" << text;
    at = found + needle.size();
  }
}

TEST(IdentityE2e, StartUpLogsTheIdentityAndLeavesTheConfigurationUntouched) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.writeSettings("tuko.json", configuration);
  box.writeSettings("serial.json", std::string(R"({"serial_number": "VZ-0042", "model_number": "VAZA-2"})"));
  // Taken before start-up, so any replacement of the file during start-up shows as a different
  // inode.
  const ino_t before = inodeOf(box.settingsDir() + "/tuko.json");
  box.startGateway();
  // The Using line is the last of the expected log lines, so waiting for it means the whole
  // identity block has been written.
  ASSERT_TRUE(box.waitForLogFile("Using 198\\.51\\.100\\.1/")) << box.gatewayOutput();

  const std::string log = box.gatewayLogFile();
  expectInOrder(log, {"notice Serial Number: VZ-0042\n", "notice Model Number: VAZA-2\n",
                      "notice Device Instance Updated to: 389001\n",
                      "notice Device Name Updated to: Plant room gateway\n",
                      "notice Device Location Updated to: Basement\n",
                      "notice Device Description Updated to: Boiler house\n",
                      "notice Device APDU retries Updated to: 3\n",
                      "notice Device APDU Timeout Updated to: 3000\n", "emergency 2.1.1 git hash: ",
                      "emergency Varlo Vaza started.\n", "emergency Using 198.51.100.1/198.51.100.255 on eth0\n"});
  // The version line must appear exactly once, as a whole anchored line.
  EXPECT_EQ(box.countOutput(timePrefix +
                            R"(emergency 2\.1\.1 git hash: \S+ build date: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}$)"),
            1)
      << box.gatewayOutput();

  // Nothing changed, so the file was not rewritten at all.
  EXPECT_EQ(box.readSettings("tuko.json"), configuration);
  EXPECT_EQ(inodeOf(box.settingsDir() + "/tuko.json"), before);
}

TEST(IdentityE2e, OutOfRangeNumbersAreClampedButNeverWrittenOverTheFile) {
  SKIP_WITHOUT_SANDBOX();
  json document = json::parse(configuration);
  document["tukoconfig"]["forcepush"] = 300;
  document["tukoconfig"]["apduretries"] = 300;
  document["tukoconfig"]["deviceinstance"] = -5;
  // Dumped with a two-space indent, a layout that differs from the hand-written text. The exact
  // comparison at the end therefore fails on any rewrite.
  const std::string text = document.dump(2);
  Sandbox box;
  box.writeSettings("tuko.json", text);
  box.startGateway();
  ASSERT_TRUE(box.waitForLogFile("Using 198\\.51\\.100\\.1/")) << box.gatewayOutput();

  const std::string log = box.gatewayLogFile();
  // An apduretries value of 300 is clamped to 10.
  EXPECT_NE(log.find("Device APDU retries Updated to: 10\n"), std::string::npos) << log;
  // Each clamped key gives exactly one warning line. For forcepush only the warning is checked,
  // not the clamped value.
  for (const char* key : {"forcepush", "apduretries"})
    EXPECT_EQ(box.countOutput(std::string("warning .*") + key), 1) << key << "\n" << box.gatewayOutput();
  // A negative instance is no nearby device's: the gateway has none of its own.
  EXPECT_NE(log.find("Device Instance Updated to: none\n"), std::string::npos) << log;
  // The exact message gives the valid range, 0 to 4194302. Here -5 switches the gateway's BACnet
  // device off instead of being clamped.
  EXPECT_EQ(box.countOutput("emergency Setting \"deviceinstance\": -5 is out of range 0 to 4194302; the gateway's "
                            "BACnet device is off"),
            1)
      << box.gatewayOutput();
  EXPECT_EQ(box.readSettings("tuko.json"), text);
}

TEST(IdentityE2e, AMissingOrBadSerialFileLeavesStartUpRunning) {
  SKIP_WITHOUT_SANDBOX();
  struct Case {
    const char* what;
    const char* serialFile;  // null: no file
    const char* expected;
  };
  const Case cases[] = {
      {"missing", nullptr, "emergency Corrupted Configuration File!"},
      {"numeric serial", R"({"serial_number": 42, "model_number": "VAZA-2"})",
       "emergency Invalid VAZA Serial Number: "},
  };
  // Each case gets a new Sandbox, so neither sees the other's files. The checks are EXPECTs, so a
  // failure in one case still lets the next case run.
  for (const Case& c : cases) {
    Sandbox box;
    box.writeSettings("tuko.json", configuration);
    // A null serialFile means serial.json is never written. That case must report the
    // corrupted-file line and still start.
    if (c.serialFile) box.writeSettings("serial.json", std::string(c.serialFile));
    box.startGateway();
    // Start-up must get past the serial check to the started line and then the Using line,
    // whatever the serial file held.
    EXPECT_TRUE(box.waitForOutput("emergency Varlo Vaza started\\.$")) << c.what << "\n" << box.gatewayOutput();
    EXPECT_TRUE(box.waitForOutput("Using 198\\.51\\.100\\.1/")) << c.what;
    EXPECT_NE(box.gatewayOutput().find(c.expected), std::string::npos) << c.what << "\n" << box.gatewayOutput();
    EXPECT_TRUE(box.gatewayRunning()) << c.what;
  }
}

}  // namespace
