#pragma once

#include <cstdint>
#include <map>
#include <string>

enum commType { none = 0, bac_ip = 1, bac_mstp = 2, mb_tcp = 3, mb_rtu = 4 };

// The gateway's own BACnet device identity and port settings.
class CommConfig {
 public:
  CommConfig();

  // Back to the values the gateway has before any settings file is read.
  void ResetAll();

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
};

extern CommConfig PortConfig;
