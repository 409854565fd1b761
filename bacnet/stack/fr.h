#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {

// The gateway's own BACnet device, as the application describes it to the stack.
struct frDevInfo {
  // Above frLargestDeviceInstance (frNoDeviceInstance): the gateway has no
  // Device object of its own. The stack then serves nothing of a Device and
  // announces nothing, while its client side runs on (dispatch.h).
  dword deviceinstance;
  dword max_apdu_len_accepted;
  dword apdu_timeout;          // milliseconds (frApduTimeoutMs holds it to its range)
  dword apdu_segment_timeout;  // milliseconds
  dword max_seg_accepted;
  dword database_revision;
  frString* device_name;
  frString* vendor_name;
  frString* model_name;
  frString* firmware_rev;
  frString* application_software_ver;
  frString* location;
  frString* description;
  frString* profile_name;
  char interface_name[80];
  char mstp_device_name[80];
  word vendor_id;
  word bipnetwork;
  word bipudp;
  byte bbmdip[4];
  word bbmdttl;  // seconds
  dword publicip;
  bool enable_bbmd_logging;
  bool acceptfdr;
  char mstpbaud[7];
  byte mstpport;
  byte mstptolerance;
  word mstpnetwork[1];
  bool enable_nl_logging;
  byte system_status;
  byte object_types_supported[8];
  byte protocol_services_supported[8];
  byte maxmaster[1];
  byte mstpstation[1];
  byte maxinfoframes[1];
  byte segmentation;
  byte windowsize;
  byte apdu_retries;
  word ptpnetwork;
  byte ptpalen;
  byte ptpadr[8];
  word ntimesyncrecips;
  word nutctimesyncrecips;
  word nrestartrecips;
};

extern frDevInfo di;

enum : dword { frNoDeviceInstance = 0xFFFFFFFFu };

// Whether di names a Device the gateway may be: an instance 0..frLargestDeviceInstance.
bool frHasOwnDevice(void);
}
