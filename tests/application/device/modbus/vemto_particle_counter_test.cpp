// Decoding of single register readings and the telemetry and attribute
// collections of the particle counter, without a sensor: DecodeData is fed
// the words a poll would have read.
#include "application/device/modbus/vemto_particle_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "application/device/modbus/modbus_client.h"

namespace {

// Only readResult[0] is set, which is all a "uint16" register needs here; units defaults to 95 for
// cases where no unit conversion is being checked.
modbusRegisterStruct wordRegister(const std::string& name, uint16_t word, int32_t units = 95) {
  modbusRegisterStruct reg;
  reg.name = name;
  reg.datatype = "uint16";
  reg.readResult[0] = word;
  reg.units = units;
  return reg;
}

// modbus_set_float from libmodbus spreads the float over two 16-bit words starting at
// readResult.data(), so readResult must hold at least two words.
modbusRegisterStruct floatRegister(const std::string& name, float value, int32_t units = 95) {
  modbusRegisterStruct reg;
  reg.name = name;
  reg.datatype = "float32";
  modbus_set_float(value, reg.readResult.data());
  reg.units = units;
  return reg;
}

// The shared device is for tests that check state carried across several DecodeData calls; the
// table-driven test builds its own devices instead.
class ParticleCounter : public testing::Test {
 protected:
  std::string type = "QVN Series";
  // Never connected: DecodeData and the collections do not use the client.
  MODBUSClient client{"127.0.0.1", 502, 1};
  // Declared after client so that the client exists before the device is given its address.
  vemtoparticlecounter device{&client, type};
};

struct DecodeCase {
  modbusRegisterStruct reg;
  const char* telemetry;   // compact JSON, or "null"
  const char* attributes;  // compact JSON, or "null"
};

// Plain numeric readings land in telemetry, while status words become strings in attributes. A
// dump of "null" means nothing was collected. For example, temperature word 215 is 21.5 °C with
// units 62, and with units 64 it is 21.5 × 9/5 + 32 = 70.7, printed as 70.699997 because the value
// is a float.
TEST_F(ParticleCounter, DecodesReadingsStatusWordsAndUnits) {
  const float notANumber = std::numeric_limits<float>::quiet_NaN();
  const DecodeCase cases[] = {
      // Conversions: hPa to millibars (in single precision) and to inches of mercury.
      {floatRegister("barometricpressure", 1013.2f, 134), R"({"barometricpressure":10132.0})", "null"},
      {floatRegister("barometricpressure", 101.325f, 61), R"({"barometricpressure":29.921375})", "null"},
      {floatRegister("barometricpressure", 0.7f, 134), "null", R"({"barometricpressure":"Sensor Error"})"},
      {floatRegister("barometricpressure", -0.9f, 134), "null", R"({"barometricpressure":"Sensor Error"})"},
      {floatRegister("pm25", 12.5f, 50000), R"({"pm25":12.5})", "null"},
      // Tenths of a degree to Celsius and Fahrenheit, rounded to single precision.
      {wordRegister("temperature", 215, 62), R"({"temperature":21.5})", "null"},
      {wordRegister("temperature", 215, 64), R"({"temperature":70.699997})", "null"},
      {wordRegister("temperature", 999, 62), "null", R"({"temperature":"No Device"})"},
      {wordRegister("temperature", 0, 62), "null", R"({"temperature":"No Device"})"},
      {wordRegister("temperature", 998, 62), "null", R"({"temperature":"Sensor Error"})"},
      {wordRegister("relativehumidity", 0), "null", R"({"relativehumidity":"No Device"})"},
      {wordRegister("relativehumidity", 1), "null", R"({"relativehumidity":"Sensor Error"})"},
      {wordRegister("relativehumidity", 45), "null", "null"},
      {wordRegister("co2", 0xFFFF), "null", R"({"co2":"No Device"})"},
      {wordRegister("co2", 0), "null", R"({"co2":"No Device"})"},
      {wordRegister("co2", 0xFFFE), "null", R"({"co2":"Sensor overrange"})"},
      {wordRegister("co2", 0xFFFD), "null", R"({"co2":"Sensor underrange"})"},
      {wordRegister("co2", 420), "null", "null"},
      {wordRegister("voc", 0xFFFF), "null", R"({"voc":"No Device"})"},
      {wordRegister("voc", 0xFFFE), "null", R"({"voc":"Sensor Error"})"},
      {wordRegister("voc", 0), "null", R"({"voc":"No Device"})"},
      {wordRegister("voc", 17), "null", "null"},
      {wordRegister("pm10", 17), "null", "null"},
      // Error-status words are published as one decimal digit per error bit.
      {wordRegister("errorStatus", 0), R"({"errorStatus":0.0})", "null"},
      {wordRegister("errorStatus", 1), R"({"errorStatus":1.0})", "null"},
      {wordRegister("errorStatus", 2), R"({"errorStatus":10.0})", "null"},
      {wordRegister("errorStatus", 4), R"({"errorStatus":100.0})", "null"},
      {wordRegister("errorStatus", 8), R"({"errorStatus":1000.0})", "null"},
      // Readings that are not finite numbers are left out.
      {floatRegister("pm25", notANumber), "null", "null"},
      {floatRegister("barometricpressure", std::numeric_limits<float>::infinity(), 134), "null", "null"},
      {floatRegister("barometricpressure", 3e38f, 134), "null", "null"},
  };
  // Both collections are checked for every case, so a reading that reaches the wrong one fails as
  // surely as a wrong value does.
  for (const auto& c : cases) {
    std::string type = "QVN Series";
    // A fresh device per case matters because a value waiting for collection keeps its first
    // reading, so an earlier case could otherwise mask this one.
    vemtoparticlecounter fresh(&client, type);
    fresh.DecodeData(c.reg);
    // For float registers the first word is only half of the encoding, so the trace label
    // identifies the case rather than the value.
    SCOPED_TRACE(c.reg.name + " " + c.reg.datatype + " " + std::to_string(c.reg.readResult[0]));
    EXPECT_EQ(fresh.GetTeleMetryData().dump(), c.telemetry);
    EXPECT_EQ(fresh.GetAttributeData().dump(), c.attributes);
  }
}

// The word 3 has two error bits set at once, unlike the single-bit words in the table. It is
// printed to stdout with its value, and no telemetry is kept for it.
TEST_F(ParticleCounter, AnUnknownErrorStatusIsLoggedAndDropped) {
  testing::internal::CaptureStdout();
  device.DecodeData(wordRegister("errorStatus", 3));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error Status Reg value is different from the preset values: 3\n"), std::string::npos) << out;
  EXPECT_TRUE(device.GetTeleMetryData().is_null());
}

// A second reading of the same key before collection is ignored. This holds for both collections:
// 230 does not replace 21.5, and "Sensor overrange" does not replace "No Device".
TEST_F(ParticleCounter, AReadingWaitingForCollectionKeepsItsFirstValue) {
  device.DecodeData(wordRegister("temperature", 215, 62));
  device.DecodeData(wordRegister("temperature", 230, 62));
  device.DecodeData(wordRegister("co2", 0));
  device.DecodeData(wordRegister("co2", 0xFFFE));
  EXPECT_EQ(device.GetTeleMetryData().dump(), R"({"temperature":21.5})");
  EXPECT_EQ(device.GetAttributeData().dump(), R"({"co2":"No Device"})");
  // Each collection empties what it returned.
  EXPECT_TRUE(device.GetTeleMetryData().is_null());
  EXPECT_TRUE(device.GetAttributeData().is_null());
  // Once collected, the key is free again, so the same word 230 now decodes to 230 / 10 = 23.0.
  device.DecodeData(wordRegister("temperature", 230, 62));
  EXPECT_EQ(device.GetTeleMetryData().dump(), R"({"temperature":23.0})");
}

// The name holds a quote, a backslash and a newline. Parsing the dump back and comparing it with a
// json built from the raw name fails if the key was pasted into the text unescaped.
TEST_F(ParticleCounter, RegisterNamesAreEscapedInTheTelemetry) {
  const std::string name = "pm\"2.5\\\n";
  device.DecodeData(floatRegister(name, 4.0f));
  device.DecodeData(floatRegister("pm10", 6.0f));
  EXPECT_EQ(nlohmann::json::parse(device.GetTeleMetryData().dump()), (nlohmann::json{{name, 4.0}, {"pm10", 6.0}}));
}

// The stamp must be all digits and no earlier than a clock read just before. The 5 s upper bound
// only rejects stamps in other units, such as microseconds.
TEST_F(ParticleCounter, TimeStampIsTheCurrentTimeInMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string stamp = device.GetTimeStamp();
  ASSERT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  long long value = std::stoll(stamp);
  EXPECT_GE(value, before);
  EXPECT_LT(value, before + 5000);
}

}  // namespace
