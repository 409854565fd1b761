#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

enum commType { none = 0, bac_ip = 1, bac_mstp = 2, mb_tcp = 3, mb_rtu = 4 };

// The gateway's own BACnet device identity and port settings. Written on the
// main thread only (start-up and the stack's write callback); no lock.
class CommConfig {
 public:
  CommConfig();

  // Back to the values the gateway has before any settings file is read.
  void ResetAll();

  // Takes the identity and port settings from the configuration store, then
  // logs the version line and "Varlo Vaza started.". Only settings that the
  // store read unchanged from the main configuration file are written back.
  // A BBMD address that is neither empty nor a dotted IPv4 address is
  // reported at level 0: registration stays off.
  void Initialize();

  // Each writes the value back to the main configuration file when the file
  // holds that key and the value differs, stores it and logs it at level 5.
  // Texts are made valid UTF-8 first; an instance above
  // frLargestDeviceInstance (no BACnet device of the gateway's own) is logged
  // as "none". When the file cannot be written (a full disk, say) the value
  // is not taken and the result is false, so that a change is never reported
  // as made while the next start would undo it; during Initialize the value
  // is taken all the same.
  bool SetRootDeviceInstance(uint32_t instance);
  bool SetRootDeviceName(const std::string& text);
  bool SetRootDeviceLocation(const std::string& text);
  bool SetRootDeviceDescription(const std::string& text);
  bool SetApduTimeout(uint32_t timeout);
  bool SetApduRetries(uint8_t retries);
  // Stores revision + 1 when changed, else revision, and writes it back; no log.
  bool SetDeviceDatabaseRevision(uint32_t revision, bool changed);

  // Store only.
  void SetRootDeviceSerialNumber(const std::string& text);
  void SetRootDeviceModelNumber(const std::string& text);

  // The BBMD's IPv4 address in network order; 0, which means no
  // foreign-device registration, unless bbmdaddress is a dotted IPv4 address.
  uint32_t bbmdIPv4() const;

  // The main configuration file the setters write to; the gateway keeps the
  // fixed path, tests name their own.
  void setConfigurationFile(std::string path) { configurationFile = std::move(path); }

  commType type = none;
  uint32_t baudrate = 0;
  uint16_t udpport = 0;
  uint32_t rootdevinstance = 0;
  std::string rootdevname;
  uint16_t vnetnumber = 0;
  std::string bbmdaddress;
  std::string ipaddress;     // the gateway's IPv4 address on its wired interface
  std::string bcastaddress;  // that subnet's broadcast address
  std::string rootdevloc;
  std::string rootdevdesc;
  uint16_t bbmdttl = 0;
  uint8_t mstpmacaddress = 0;
  uint8_t mstpmaxmaster = 0;
  uint8_t mstpmaxinfoframes = 0;
  uint32_t apdutimeout = 0;
  uint8_t apduretries = 0;
  uint32_t databaserevision = 0;
  std::string serialnumber;
  std::string modelnumber;
  std::map<commType, std::string> CommTypeStrings;

 private:
  // False when the file holds the key but could not be rewritten.
  bool writeBack(const char* key, const std::string& text);
  template <typename T>
  bool take(T& field, const T& value, const char* key, const std::string& text, const std::string& what);

  std::string configurationFile;
  // During Initialize: settings that the store did not read as they stand in
  // the file (unread, clamped) are taken but not written back.
  bool takingFromStore = false;
};

extern CommConfig PortConfig;
