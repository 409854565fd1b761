// The description of the gateway's own BACnet device that the stack asks for
// at start-up and after every accepted write: from the gateway identity
// (PortConfig), with the fixed texts and capabilities of this product.
#include "integration/device_info.h"

#include <cstring>
#include <string>

#include "application/comm_config.h"
#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/segmentation.h"
#include "integration/stack_strings.h"

namespace {

// The Device's texts; their pointers go into the stack's record and stay
// valid until the next call.
FRRCString ourdevicename, ourdevicedescription, ourdevicelocation, ourmodelname, ourvendorname, ourappver,
    ourfirmwarerev, ourprofile;

constexpr dword segmentTimeoutMs = 10000;
constexpr dword mstpLargestApdu = 480;

}  // namespace

extern "C" void fraGetDeviceInfo(frDevInfo* pdev) {
  // Asked for on every access of the Device object: a routine line.
  makeLog(debug, "void fraGetDeviceInfo(frDevInfo*)");
  pdev->vendor_id = vazaVendorId;
  pdev->segmentation = ssTransmit;
  pdev->windowsize = 1;
  pdev->deviceinstance = PortConfig.rootdevinstance;
  pdev->bipudp = PortConfig.udpport;
  const uint32_t bbmd = PortConfig.bbmdIPv4();
  std::memcpy(pdev->bbmdip, &bbmd, sizeof pdev->bbmdip);
  pdev->bbmdttl = PortConfig.bbmdttl;
  pdev->apdu_segment_timeout = segmentTimeoutMs;
  pdev->apdu_timeout = PortConfig.apdutimeout;
  pdev->apdu_retries = PortConfig.apduretries;
  pdev->max_seg_accepted = 1;
  pdev->database_revision = PortConfig.databaserevision;
  pdev->max_apdu_len_accepted = PortConfig.type == bac_mstp ? mstpLargestApdu : (dword)bipMaxAPDU;
  std::memset(pdev->object_types_supported, 0, sizeof pdev->object_types_supported);
  // The Device type only: bit n of the string is object type n.
  pdev->object_types_supported[frObjDevice / 8] = 0x80 >> frObjDevice % 8;
  pdev->bipnetwork = 0;
  pdev->mstpnetwork[0] = 0;
  pdev->acceptfdr = false;
  pdev->enable_nl_logging = false;
  pdev->nrestartrecips = 0;
  pdev->system_status = 0;

  setStackString(ourdevicename, PortConfig.rootdevname);
  setStackString(ourdevicedescription, PortConfig.rootdevdesc);
  setStackString(ourdevicelocation, PortConfig.rootdevloc);
  setStackString(ourmodelname, PortConfig.modelnumber);
  setStackString(ourvendorname, "Varlo Systems, Inc.");
  setStackString(ourappver, "01.00.00");
  setStackString(ourfirmwarerev, "0.1.00");
  setStackString(ourprofile, std::to_string(vazaVendorId) + "-Vaza-Gateway");
  pdev->device_name = &ourdevicename.frs;
  pdev->description = &ourdevicedescription.frs;
  pdev->location = &ourdevicelocation.frs;
  pdev->model_name = &ourmodelname.frs;
  pdev->vendor_name = &ourvendorname.frs;
  pdev->application_software_ver = &ourappver.frs;
  pdev->firmware_rev = &ourfirmwarerev.frs;
  pdev->profile_name = &ourprofile.frs;
}
