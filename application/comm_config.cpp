#include "application/comm_config.h"

CommConfig PortConfig;

CommConfig::CommConfig()
    : baudrate(38400),
      CommTypeStrings{{none, "none"}, {bac_ip, "bac_ip"}, {bac_mstp, "bac_mstp"}, {mb_tcp, "mod_tcp"}, {mb_rtu, "mod_rtu"}} {
  ResetAll();
}

void CommConfig::ResetAll() {
  type = none;
  udpport = 47808;
  rootdevinstance = 4194301;
  rootdevname = "Varlo Vaza " + std::to_string(rootdevinstance);
  vnetnumber = 65535;
  bbmdaddress = "0.0.0.0";
  rootdevloc = " ";
  rootdevdesc = "  ";
  bbmdttl = 300;
  mstpmacaddress = 127;
  mstpmaxmaster = 127;
  mstpmaxinfoframes = 10;
}
