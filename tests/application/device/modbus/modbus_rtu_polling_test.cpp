// Two particle counters on one Modbus RTU line, loaded from a settings
// document: a socat pseudo-terminal pair carries the line, and the simulated
// particle counter answers both unit ids at its far end.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "application/device/modbus/modbus_device_list_loader.h"
#include "application/device/modbus/vemto_particle_counter.h"
#include "support/modbus_settings.h"
#include "support/modbus_simulator.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ModbusRTU, TwoSensorsOnOneLineAreReadUnderTheirOwnUnitIds) {
  TempDir dir;
  PtyPair line(dir.path());
  ModbusSimulator sim({"--rtu", line.sensorSide(), "--unit", "3", "--count", "2,0", "--float", "100=11.5", "--uint16",
                       "200=205", "--unit", "4", "--count", "9,0", "--float", "100=44.25", "--uint16", "200=998"},
                      dir.file("sim.log"));
  const json document =
      modbusSettings(json::array({rtuSensor("RTU-3", 3), rtuSensor("RTU-4", 4)}), line.gatewaySide());
  ModbusDeviceLoader loader(ModbusWaits{300ms, 300ms});
  // Gone before the loader, whose client the devices use.
  struct OwnedDevices {
    std::vector<Idevice*> list;
    ~OwnedDevices() {
      for (Idevice* device : list) delete device;
    }
  } owned;
  std::vector<Idevice*>& devices = owned.list;
  loader.load(document, devices);
  ASSERT_EQ(devices.size(), 2u);

  // Each sensor's record is read once: two register requests per unit. A
  // later request of the same unit (the next record-count read) shows that
  // the sensor has taken in the answer to its second one.
  ASSERT_TRUE(sim.waitForLog(
      [](auto& log) {
        int selects[5] = {0, 0, 0, 0, 0};
        bool polledAfter[5] = {false, false, false, false, false};
        for (auto& r : parseSimRequests(log)) {
          if (r.unit < 3 || r.unit > 4) continue;
          if (selects[r.unit] >= 2) polledAfter[r.unit] = true;
          if (r.fc == 23) ++selects[r.unit];
        }
        return polledAfter[3] && polledAfter[4];
      },
      20s));
  EXPECT_EQ(devices[0]->GetSerialNumber(), "RTU-3");
  EXPECT_EQ(devices[0]->GetTeleMetryData().dump(), R"({"pm25":11.5,"temperature":20.5})");
  EXPECT_TRUE(devices[0]->GetAttributeData().is_null());
  EXPECT_EQ(devices[1]->GetSerialNumber(), "RTU-4");
  EXPECT_EQ(devices[1]->GetTeleMetryData().dump(), R"({"pm25":44.25})");
  EXPECT_EQ(devices[1]->GetAttributeData().dump(), R"({"temperature":"Sensor Error"})");

  for (auto& r : parseSimRequests(sim.logLines())) {
    if (r.fc != 23) continue;
    EXPECT_EQ(r.select, r.unit == 3 ? 2 : 9) << "unit " << r.unit;
  }
}

}  // namespace
