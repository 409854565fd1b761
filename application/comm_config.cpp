/*
 * Holds the gateway's own BACnet identity and port settings in the global PortConfig. Its setters
 * write each value back to the main configuration file before taking it. Initialize pulls every
 * setting from the VazaConfig store with takingFromStore set, so keys the store did not read from
 * the file are not rewritten, and a failed write still lets the value be taken. The port and BBMD
 * fields are copied without write-back. ResetAll supplies the defaults the constructor starts
 * from.
 */
#include "application/comm_config.h"

#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "application/text/dotted_ipv4.h"
#include "application/text/utf8.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet_application.h"
#include "version.h"

CommConfig PortConfig;

// ResetAll overwrites most fields afterwards; baudrate and the type names are set only here.
CommConfig::CommConfig()
    : baudrate(38400),
      CommTypeStrings{{none, "none"}, {bac_ip, "bac_ip"}, {bac_mstp, "bac_mstp"}, {mb_tcp, "mod_tcp"}, {mb_rtu, "mod_rtu"}},
      configurationFile(piConfiguration) {
  ResetAll();
}

void CommConfig::ResetAll() {
  type = none;
  udpport = VazaConfig::defaultUdpPort;
  rootdevinstance = VazaConfig::defaultDeviceInstance;
  // The default name is derived from the default instance as "Varlo Vaza " followed by its decimal
  // digits.
  rootdevname = "Varlo Vaza " + std::to_string(rootdevinstance);
  vnetnumber = 65535;
  bbmdaddress = "0.0.0.0";
  rootdevloc = " ";
  rootdevdesc = "  ";
  bbmdttl = VazaConfig::defaultBbmdTtl;
  apdutimeout = VazaConfig::defaultApduTimeoutMs;
  apduretries = VazaConfig::defaultApduRetries;
  mstpmacaddress = 127;
  mstpmaxmaster = 127;
  mstpmaxinfoframes = 10;
}

bool CommConfig::writeBack(const char* key, const std::string& text) {
  VazaConfig& store = VazaConfig::GetInstance();
  // During Initialize a key the store did not take from the file is skipped and counts as success.
  if (takingFromStore && !store.holdsFileValue(key)) return true;
  // During Initialize a failed write still reports success, so the value read from the store is
  // taken regardless.
  return store.updateJSONObject(key, text, configurationFile) || takingFromStore;
}

// Stores `value` once it is written back; `what` names it in the log line.
template <typename T>
bool CommConfig::take(T& field, const T& value, const char* key, const std::string& text, const std::string& what) {
  // The field changes only after the write-back succeeds, so a reported change is one the next
  // start will also see.
  if (!writeBack(key, text)) {
    makeLog(error, what + " not changed: the main configuration file could not be written.");
    return false;
  }
  field = value;
  // An empty `what` suppresses the log line; SetDeviceDatabaseRevision relies on this.
  if (!what.empty()) makeLog(notice, what + " Updated to: " + text);
  return true;
}

bool CommConfig::SetRootDeviceInstance(uint32_t instance) {
  // Above frLargestDeviceInstance the text written back and logged is "none", while the field
  // keeps the number.
  const std::string text = instance <= frLargestDeviceInstance ? std::to_string(instance) : "none";
  return take(rootdevinstance, instance, "deviceinstance", text, "Device Instance");
}

bool CommConfig::SetRootDeviceName(const std::string& text) {
  const std::string valid = toValidUtf8(text);
  return take(rootdevname, valid, "name", valid, "Device Name");
}

bool CommConfig::SetRootDeviceLocation(const std::string& text) {
  const std::string valid = toValidUtf8(text);
  return take(rootdevloc, valid, "location", valid, "Device Location");
}

bool CommConfig::SetRootDeviceDescription(const std::string& text) {
  const std::string valid = toValidUtf8(text);
  return take(rootdevdesc, valid, "description", valid, "Device Description");
}

bool CommConfig::SetApduTimeout(uint32_t timeout) {
  return take(apdutimeout, timeout, "apdutimeout", std::to_string(timeout), "Device APDU Timeout");
}

bool CommConfig::SetApduRetries(uint8_t retries) {
  return take(apduretries, retries, "apduretries", std::to_string(retries), "Device APDU retries");
}

bool CommConfig::SetDeviceDatabaseRevision(uint32_t revision, bool changed) {
  // For example revision 7 with `changed` true stores and writes 8; with `changed` false it stays
  // 7.
  const uint32_t next = changed ? revision + 1 : revision;
  return take(databaserevision, next, "database_revision", std::to_string(next), "");
}

uint32_t CommConfig::bbmdIPv4() const {
  uint32_t address = 0;
  // Text that does not parse gives 0, the value meaning no foreign-device registration.
  return parseDottedIPv4(bbmdaddress, address) ? address : 0;
}

// Not written back to the configuration file and not logged.
void CommConfig::SetRootDeviceSerialNumber(const std::string& text) { serialnumber = toValidUtf8(text); }

void CommConfig::SetRootDeviceModelNumber(const std::string& text) { modelnumber = toValidUtf8(text); }

void CommConfig::Initialize() {
  const VazaConfig& store = VazaConfig::GetInstance();
  // Set only around these setter calls, so that writeBack skips unread keys and tolerates write
  // failures.
  takingFromStore = true;
  SetRootDeviceInstance(store.getBACnetDevInstance());
  SetRootDeviceName(store.getName());
  SetRootDeviceLocation(store.getLocation());
  SetRootDeviceDescription(store.getDescription());
  SetDeviceDatabaseRevision(store.getDatabaseRevision(), false);
  SetApduRetries(store.getApduRetries());
  SetApduTimeout(store.getApduTimeout());
  takingFromStore = false;

  // Copied directly, with no write-back and no log line.
  udpport = store.getUdpPort();
  bbmdttl = store.getBbmdTtl();
  bbmdaddress = store.getBbmdAddress();
  uint32_t bbmd = 0;
  // An empty address passes silently; only a non-empty text that fails to parse is reported.
  if (!bbmdaddress.empty() && !parseDottedIPv4(bbmdaddress, bbmd))
    makeLog(emergency, "BBMD address \"" + bbmdaddress +
                           "\" is not a dotted IPv4 address: no foreign-device registration");

  makeLog(emergency, std::string(versionNumber) + " git hash: " + gitHash + " build date: " + buildDate);
  makeLog(emergency, "Varlo Vaza started.");
}
