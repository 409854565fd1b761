#include "application/device/modbus/modbus_device_list_loader.h"

#include <climits>
#include <stdexcept>

#include "application/device/modbus/vemto_particle_counter.h"
#include "application/device/setting_number.h"
#include "application/device/settings_document.h"
#include "application/logging.h"

namespace {

using nlohmann::json;

const char* const loadedDeviceType = "QVN Series";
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
  try {
    return part();
  } catch (const json::exception& e) {
    makeLog(emergency, std::string(message) + e.what());
  } catch (const std::runtime_error& e) {  // badSetting, SettingOutOfRange
    makeLog(emergency, std::string(message) + e.what());
  }
  throw LoaderError(message);
}

// The numbers of the file, converted like the main configuration's: a
// fraction is dropped, true and false count as 1 and 0 (not for the poll
// rates). Durations are clamped into a range with a warning, so that a
// response time-out is always bounded (every poll holds the one Modbus poll
// lock) and a poll rate never lets a sensor take that lock back to back.
// Addresses, ports, unit ids and serial settings outside their range make the
// entry malformed: no nearby value would reach the same sensor.
struct NumberRange {
  uint64_t min;
  uint64_t max;
};
constexpr NumberRange responseTimeoutSeconds{1, 60};
constexpr NumberRange pollRateSeconds{1, 86400};
constexpr NumberRange tcpPorts{1, 65535};
constexpr NumberRange rtuUnitIds{1, 247};
constexpr NumberRange baudRates{1, INT32_MAX};
constexpr NumberRange stopBits{1, 2};
constexpr NumberRange registerAddresses{0, 65535};
constexpr NumberRange unitCodes{0, 65535};

uint64_t clampedAt(const json& object, const char* key, NumberRange range, bool acceptBoolean = true) {
  return readSettingNumber(key, object.at(key), range.min, range.max, acceptBoolean).value;
}

uint64_t checkedAt(const json& object, const char* key, NumberRange range) {
  return requireSettingNumber(key, object.at(key), range.min, range.max, /*acceptBoolean=*/true);
}

modbusRegisterStruct readRegister(const json& entry) {
  modbusRegisterStruct reg;
  reg.name = entry.at("name").get<std::string>();
  reg.datatype = entry.at("datatype").get<std::string>();
  reg.registerToRead = static_cast<int32_t>(checkedAt(entry, "register", registerAddresses));
  reg.units = static_cast<int32_t>(checkedAt(entry, "units", unitCodes));
  return reg;
}

bool knownDatatype(const std::string& datatype) { return datatype == "float32" || datatype == "uint16"; }

}  // namespace

ModbusDeviceLoader::ModbusDeviceLoader(ModbusWaits waits) : waits(waits) {}

ModbusDeviceLoader::~ModbusDeviceLoader() = default;

void ModbusDeviceLoader::load(const json& modbusJSONObject, std::vector<Idevice*>& devices) {
  const json::array_t* entries = nullptr;
  try {
    entries = &modbusJSONObject.at("modbusDevices").get_ref<const json::array_t&>();
  } catch (const json::exception& e) {
    makeLog(emergency, std::string(deviceError) + e.what());
    throw LoaderError(std::string(deviceError) + e.what());
  }
  for (const json& entry : *entries) loadDevice(modbusJSONObject, entry, devices);
}

void ModbusDeviceLoader::loadDevice(const json& modbusJSONObject, const json& entry,
                                    std::vector<Idevice*>& devices) {
  try {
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
      tcpClient = std::make_unique<MODBUSClient>(
          entry.at("deviceipaddress").get<std::string>(), static_cast<int>(checkedAt(entry, "tcpport", tcpPorts)),
          static_cast<uint32_t>(clampedAt(modbusJSONObject, "tcpresponsetimeout", responseTimeoutSeconds)));
      created = std::make_unique<vemtoparticlecounter>(tcpClient.get(), deviceType, waits.deviceReconnect);
      created->setPollRate(clampedAt(modbusJSONObject, "tcppollrate", pollRateSeconds, false));
    } else if (mode == "rtu") {
      if (!rtuClient) {
        const std::string parity = modbusJSONObject.at("parity").get<std::string>();
        rtuClient = std::make_unique<MODBUSClient>(
            modbusJSONObject.at("comport").get<std::string>(),
            static_cast<int>(checkedAt(modbusJSONObject, "baudrate", baudRates)), parity.empty() ? '\0' : parity[0],
            static_cast<int>(checkedAt(modbusJSONObject, "stopbit", stopBits)),
            static_cast<uint32_t>(clampedAt(modbusJSONObject, "rturesponsetimeout", responseTimeoutSeconds)),
            waits.rtuRetry);
      }
      created = std::make_unique<vemtoparticlecounter>(rtuClient.get(), deviceType, waits.deviceReconnect);
      created->setPollRate(clampedAt(modbusJSONObject, "rtupollrate", pollRateSeconds, false));
      created->setClientID(static_cast<uint8_t>(checkedAt(entry, "clientid", rtuUnitIds)));
    } else {
      throw badSetting("mode \"" + mode + "\" is neither tcp nor rtu");
    }
    return created;
  });

  readPart(basePartError, [&] { device->SetSerialNumber(entry.at("serialnumber").get<std::string>()); });

  readPart(registerPartError, [&] {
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

  devices.push_back(device.get());
  if (tcpClient) tcpClients.push_back(std::move(tcpClient));
  device.release()->startReading();
  makeLog(emergency, "Modbus Registers  Loaded");
}
