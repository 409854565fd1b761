// The coder of each array and constructed datatype, by AppDatatypes code.
// A constructed datatype joins by adding its coder here.

#include "bacnet/stack/value_coders.h"

#include <array>

#include "bacnet/stack/address_binding.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/event_coders.h"
#include "bacnet/stack/primitive_arrays.h"

namespace {

// Pairs an AppDatatypes code with its coder. kCoders lists these pairs so that a new datatype
// joins with one line, and kByDatatype turns them into a table indexed by code.
struct Entry {
  byte datatype;
  const frValueCoder* coder;
};

// Datatypes may share a coder: adtObjectList uses the same one as adtObjectID. A code listed twice
// keeps its last entry. A code above adtLast would index past the table during constant
// evaluation, and the build would stop.
constexpr Entry kCoders[] = {
    {adtBoolean, &frBooleanArrayCoder},
    {adtUnsigned, &frUnsignedArrayCoder},
    {adtReal, &frRealArrayCoder},
    {adtCharString, &frCharStringArrayCoder},
    {adtEnumerated, &frEnumeratedArrayCoder},
    {adtObjectID, &frObjectIdArrayCoder},
    {adtAnyPrimitive, &frAnyPrimitiveArrayCoder},
    {adtObjectList, &frObjectIdArrayCoder},
    {adtAddressBinding, &frAddressBindingCoder},
    {adtRecipientAddr, &frRecipientAddrCoder},
    {adtCalendarEntry, &frCalendarEntryCoder},
    {adtObjPropRef, &frObjPropRefCoder},
    {adtVTSession, &frVTSessionCoder},
    {adtDestination, &frDestinationCoder},
    {adtSessionKey, &frSessionKeyCoder},
    {adtReadAccessSpec, &frReadAccessSpecCoder},
    {adtDailySchedule, &frDailyScheduleCoder},
    {adtSpecialEvent, &frSpecialEventCoder},
    {adtDeviceObjectReference, &frDeviceObjRefCoder},
    {adtDeviceObjectPropertyReference, &frDeviceObjPropRefCoder},
    {adtDateRange, &frDateRangeCoder},
    {adtDateTime, &frDateTimeCoder},
    {adtTimeStamp, &frTimeStampCoder},
    {adtSetpointReference, &frSetpointReferenceCoder},
    {adtAction, &frActionCoder},
    {adtEventParameter, &frEventParameterCoder},
    {adtReadAccessResult, &frReadAccessResultCoder},
    {adtCOVSubscription, &frCOVSubscriptionCoder},
    {adtLogRecord, &frLogRecordCoder},
    {adtAccumulatorRecord, &frAccumulatorRecordCoder},
    {adtScale, &frScaleCoder},
    {adtPreScale, &frPrescaleCoder},
    {adtShedLevel, &frShedLevelCoder},
    {adtEventLogRecord, &frEventLogRecordCoder},
    {adtLogMultipleRecord, &frLogMultipleRecordCoder},
    {adtAuthenticationPolicy, &frAuthenticationPolicyCoder},
    {adtAccessRule, &frAccessRuleCoder},
    {adtAssignedAccessRights, &frAssignedAccessRightsCoder},
    {adtAuthenticationFactor, &frAuthenticationFactorCoder},
    {adtAuthenticationFactorFormat, &frAuthenticationFactorFormatCoder},
    {adtCredentialAuthenticationFactor, &frCredentialAuthenticationFactorCoder},
    {adtPropertyAccessResult, &frPropertyAccessResultCoder},
    {adtNetworkSecurityPolicy, &frNetworkSecurityPolicyCoder},
    {adtSecurityKeySet, &frSecurityKeySetCoder},
    {adtFaultParam, &frFaultParameterCoder},
    {adtProcessIdSelection, &frProcessIdSelectionCoder},
    {adtEventNotificationSubscription, &frEventNotificationSubscriptionCoder},
    {adtPortPermission, &frPortPermissionCoder},
    {adtLightingCommand, &frLightingCommandCoder},
    {adtChannelValue, &frChannelValueCoder},
};

// Built at compile time. Every code without an entry stays null, so frValueCoderOf answers with
// one index and no search.
constexpr auto kByDatatype = [] {
  std::array<const frValueCoder*, adtLast + 1> t{};
  for (const Entry& e : kCoders) t[e.datatype] = e.coder;
  return t;
}();

}  // namespace

extern "C" {

// Codes above adtLast give null instead of reading past the table. With null, frGatherElements
// still accepts an empty array and encodeCollection writes nothing for one. Any other value of
// such a datatype fails.
const frValueCoder* frValueCoderOf(byte datatype) {
  return datatype <= adtLast ? kByDatatype[datatype] : nullptr;
}
}
