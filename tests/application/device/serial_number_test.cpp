// The serial-number file: both texts read in order, a bad member reported with
// its own prefix, and a missing or bad file leaving start-up running.
#include "application/device/serial_number.h"

#include <gtest/gtest.h>

#include "application/device/settings_document.h"
#include "application/logged_temp_dir.h"
#include "application/settings_step.h"

using nlohmann::json;

namespace {

class SerialNumberTest : public ::testing::Test {
 protected:
  // Returns the LoaderError text, or "" when reading succeeds. Other exception types escape and
  // fail the test.
  std::string readError(const json& document) {
    try {
      readSerialNumber(document, config);
    } catch (const LoaderError& e) {
      return e.what();
    }
    return "";
  }

  // LoggedTempDir supplies the log that dir.log() reads; config starts empty in each test.
  LoggedTempDir dir;
  CommConfig config;
};

TEST_F(SerialNumberTest, ReadsSerialAndModel) {
  // Members other than the two read are ignored.
  EXPECT_EQ(readError({{"serial_number", "VZ-0042"}, {"model_number", "VZ2"}, {"other", 1}}), "");
  EXPECT_EQ(config.serialnumber, "VZ-0042");
  EXPECT_EQ(config.modelnumber, "VZ2");
  const std::string log = dir.log();
  // find returns npos for a missing line, and npos compares greatest. The ordering check alone
  // would therefore pass with no model line, which the next line rules out.
  EXPECT_LT(log.find("notice Serial Number: VZ-0042"), log.find("notice Model Number: VZ2"));
  EXPECT_NE(log.find("notice Model Number: VZ2"), std::string::npos);
}

TEST_F(SerialNumberTest, BadMembersAreReportedInOrder) {
  struct Case {
    json document;
    std::string message;
    std::string serial;
  };
  // The serial is read first: a bad serial leaves both fields empty, while a good serial followed
  // by a bad model keeps the serial. A missing member reads as null.
  const std::vector<Case> cases = {
      {{{"serial_number", 42}, {"model_number", "VZ2"}},
       "Invalid VAZA Serial Number: [json.exception.type_error.302] type must be string, but is number", ""},
      {{{"model_number", "VZ2"}},
       "Invalid VAZA Serial Number: [json.exception.type_error.302] type must be string, but is null", ""},
      {{{"serial_number", "VZ-1"}},
       "Invalid Model Number type: [json.exception.type_error.302] type must be string, but is null", "VZ-1"},
      {json::array({"VZ-1"}), "Invalid VAZA Serial Number: [json.exception.type_error.304] cannot use at() with array",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document.dump());
    // config is reset so one case's serial cannot satisfy the next case.
    config = CommConfig();
    EXPECT_EQ(readError(c.document), c.message);
    EXPECT_EQ(config.serialnumber, c.serial);
    EXPECT_EQ(config.modelnumber, "");
    // Each error message is also logged at emergency level.
    EXPECT_NE(dir.log().find("emergency " + c.message), std::string::npos);
  }
}

TEST_F(SerialNumberTest, MissingOrMalformedFileIsReportedAndSkipped) {
  dir.write("bad.json", "{\"serial_number\": ");
  for (const char* name : {"absent.json", "bad.json"}) {
    // runSettingsStep returns false for an absent file and an unparsable one, and config stays
    // untouched.
    EXPECT_FALSE(runSettingsStep(dir.file(name), [this](json d) { readSerialNumber(d, config); })) << name;
    EXPECT_EQ(config.serialnumber, "");
  }
  dir.write("serial.json", R"({"serial_number": 1, "model_number": "VZ2"})");
  // A reader that throws on the parsed document also makes the step return false.
  EXPECT_FALSE(runSettingsStep(dir.file("serial.json"), [this](json d) { readSerialNumber(d, config); }));
}

TEST_F(SerialNumberTest, FreeWriteBackSetsOneStringMember) {
  // The byte 0xFF is not valid UTF-8 and is written as U+FFFD (bytes EF BF BD). The existing
  // member is kept alongside the new one.
  EXPECT_TRUE(updateJSONObject("serial_number", "VZ-\xff", dir.file("out.json"), {{"model_number", "VZ2"}}));
  EXPECT_EQ(loadJSON(dir.file("out.json")),
            json({{"model_number", "VZ2"}, {"serial_number", "VZ-\xEF\xBF\xBD"}}));
  // An array cannot take a member, so the write is refused.
  EXPECT_FALSE(updateJSONObject("k", "v", dir.file("other.json"), json::array()));
}

}  // namespace
