/*
 * Turns the "modbusDevices" array of the Modbus settings into running particle-counter devices.
 * load finds the array and passes each entry to loadDevice, which skips entries of other device
 * types. loadDevice reads the remaining entries in three parts through readPart: network, serial
 * number and registers, so each fault is reported with the text of its part. The device and any
 * new TCP client stay in unique_ptrs until all parts succeed, so a failed entry leaves behind only
 * an RTU client created while reading it.
 */
#include "application/device/modbus_device_list_loader.h"

#include <cmath>
#include <stdexcept>

#include "application/device/settings_document.h"
#include "application/device/vemto_particle_counter.h"
#include "application/logging.h"

namespace {

using nlohmann::json;

// Only entries whose devicetype equals this text are loaded; other entries are skipped without
// error.
const char* const loadedDeviceType = "QVN Series";
// Log prefixes. A part's LoaderError carries its prefix alone, while deviceError faults also carry
// the library's text.
const char* const networkPartError = "Invalid MODBUS Network Context details: ";
const char* const basePartError = "Invalid Base MODBUS Device details: ";
const char* const registerPartError = "Invalid MODBUS Register details: ";
const char* const deviceError = "Invalid MODBUS Device: ";

// A setting the JSON library would take but the gateway cannot use.
class badSetting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs one part of reading an entry; any fault in it is logged and raised as
// the part's message alone.
template <typename Part>
auto readPart(const char* message, Part&& part) {
  // Only json::exception and badSetting become LoaderError. Any other exception, including a
  // LoaderError, passes through unchanged.
  try {
    return part();
  } catch (const json::exception& e) {
    makeLog(emergency, std::string(message) + e.what());
  } catch (const badSetting& e) {
    makeLog(emergency, std::string(message) + e.what());
  }
  throw LoaderError(message);
}

// An integer setting converted as the JSON library converts numbers: a
// fraction is dropped, a wider value keeps its low bits, true and false give
// 1 and 0. A fraction beyond 64 bits is refused rather than converted.
template <typename T>
T integerAt(const json& object, const char* key) {
  // Integers and booleans go straight to get<T>. A float goes through int64_t: 2.7 gives 2, -2.7
  // gives -2, 1e19 is refused, and 300.5 read as uint8_t gives 44.
  const json& value = object.at(key);
  if (!value.is_number_float()) return value.get<T>();
  double number = value.get<double>();
  if (!(std::fabs(number) < 9.2e18)) throw badSetting(std::string(key) + " is out of range");
  return static_cast<T>(static_cast<int64_t>(number));
}

// Poll rates are numbers only, in seconds.
uint64_t pollRateAt(const json& object, const char* key) {
  // Refuses booleans, which integerAt would turn into 1 or 0.
  if (!object.at(key).is_number()) throw badSetting(std::string(key) + " is not a number");
  return integerAt<uint64_t>(object, key);
}

// Each key must be present; at throws json::exception for a missing one, and readPart reports it
// under the register text.
modbusRegisterStruct readRegister(const json& entry) {
  modbusRegisterStruct reg;
  reg.name = entry.at("name").get<std::string>();
  reg.datatype = entry.at("datatype").get<std::string>();
  reg.registerToRead = integerAt<int32_t>(entry, "register");
  reg.units = integerAt<int32_t>(entry, "units");
  return reg;
}

bool knownDatatype(const std::string& datatype) { return datatype == "float32" || datatype == "uint16"; }

}  // namespace

ModbusDeviceLoader::ModbusDeviceLoader(ModbusWaits waits) : waits(waits) {}

ModbusDeviceLoader::~ModbusDeviceLoader() = default;

void ModbusDeviceLoader::load(const json& modbusJSONObject, std::vector<Idevice*>& devices) {
  const json::array_t* entries = nullptr;
  try {
    // get_ref throws when modbusDevices is not an array, and that is reported in the same way as a
    // missing key.
    entries = &modbusJSONObject.at("modbusDevices").get_ref<const json::array_t&>();
  } catch (const json::exception& e) {
    makeLog(emergency, std::string(deviceError) + e.what());
    throw LoaderError(std::string(deviceError) + e.what());
  }
  // An entry's LoaderError ends the loop. Devices filed before it stay filed and running.
  for (const json& entry : *entries) loadDevice(modbusJSONObject, entry, devices);
}

void ModbusDeviceLoader::loadDevice(const json& modbusJSONObject, const json& entry,
                                    std::vector<Idevice*>& devices) {
  try {
    // A missing devicetype raises an error, but a non-string value or another type only skips the
    // entry.
    const json& type = entry.at("devicetype");
    if (!type.is_string() || type.get<std::string>() != loadedDeviceType) return;
  } catch (const json::exception& e) {
    makeLog(emergency, std::string(deviceError) + e.what());
    throw LoaderError(std::string(deviceError) + e.what());
  }

  std::unique_ptr<MODBUSClient> tcpClient;
  std::unique_ptr<vemtoparticlecounter> device = readPart(networkPartError, [&] {
    const std::string mode = entry.at("mode").get<std::string>();
    std::string deviceType = entry.at("devicetype").get<std::string>();
    std::unique_ptr<vemtoparticlecounter> created;
    if (mode == "tcp") {
      tcpClient = std::make_unique<MODBUSClient>(entry.at("deviceipaddress").get<std::string>(),
                                                 integerAt<int32_t>(entry, "tcpport"),
                                                 integerAt<uint32_t>(modbusJSONObject, "tcpresponsetimeout"));
      // TCP devices keep the default client ID, 255.
      created = std::make_unique<vemtoparticlecounter>(tcpClient.get(), deviceType, waits.deviceReconnect);
      created->setPollRate(pollRateAt(modbusJSONObject, "tcppollrate"));
    } else if (mode == "rtu") {
      // The first RTU entry creates the shared client from the top-level keys. Later RTU entries
      // reuse it and do not read those keys again.
      if (!rtuClient) {
        const std::string parity = modbusJSONObject.at("parity").get<std::string>();
        rtuClient = std::make_unique<MODBUSClient>(
            modbusJSONObject.at("comport").get<std::string>(), integerAt<int32_t>(modbusJSONObject, "baudrate"),
            parity.empty() ? '\0' : parity[0], integerAt<int32_t>(modbusJSONObject, "stopbit"),
            integerAt<uint32_t>(modbusJSONObject, "rturesponsetimeout"), waits.rtuRetry);
      }
      created = std::make_unique<vemtoparticlecounter>(rtuClient.get(), deviceType, waits.deviceReconnect);
      created->setPollRate(pollRateAt(modbusJSONObject, "rtupollrate"));
      // Read as uint8_t, so a clientid of 300 becomes 44.
      created->setClientID(integerAt<uint8_t>(entry, "clientid"));
    } else {
      throw badSetting("mode \"" + mode + "\" is neither tcp nor rtu");
    }
    return created;
  });

  // A missing serial number drops the device and its TCP client, because the unique_ptrs still own
  // them.
  readPart(basePartError, [&] { device->SetSerialNumber(entry.at("serialnumber").get<std::string>()); });

  readPart(registerPartError, [&] {
    // Registers of unknown datatype are logged and skipped, not refused. An empty array gives a
    // device with no registers.
    for (const json& registerEntry : entry.at("registers").get_ref<const json::array_t&>()) {
      modbusRegisterStruct reg = readRegister(registerEntry);
      if (!knownDatatype(reg.datatype)) {
        makeLog(warning, "Modbus register " + reg.name + " of " + device->GetSerialNumber() +
                             " has the unknown datatype \"" + reg.datatype + "\" and is not read");
        continue;
      }
      device->AddRegister(reg);
    }
  });

  // push_back comes before release, so if it throws, the device is still owned and is destroyed.
  devices.push_back(device.get());
  if (tcpClient) tcpClients.push_back(std::move(tcpClient));
  device.release()->startReading();
  // Logged once for each loaded device.
  makeLog(emergency, "Modbus Registers  Loaded");
}
