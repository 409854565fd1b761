// Records of access control and network security: authentication policies
// and factors, access rules and rights, security policies and key sets, port
// permissions.

#include <stddef.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/constructed_coders.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/record_tables.h"

namespace {

// Each record names the fault its malformed data reports. The authentication factor, credential
// factor, network security policy and port permission records use this one.
constexpr dword kTypeFault = frErrInvalidDataType;
// The policy, authentication policy, access rule, factor format, key identifier and key set
// records use this fault.
constexpr dword kStructureFault = frErrInvalidTag;

// Policies: opening [0], for each opening [0] credential data input closing
// [0] and [1] index, closing [0]; then [1] order enforced, [2] time-out.
constexpr frField kPolicy[] = {
    frNested(&frDeviceObjRefFields, offsetof(frPolicy, credentialdatainput), 0),
    frCtx(fkUnsigned, 1, offsetof(frPolicy, index)),
};
// frRecordOf binds a field table to the size of its struct and to its fault code; the nested
// tables below reuse these bindings.
constexpr frFields kPolicyFields = frRecordOf(kPolicy, sizeof(frPolicy), kStructureFault);
// The policy entries are counted into npolicy and kept through freepolicy, with frErrNoMemory as
// this list's failure code.
constexpr frListSpec kPolicies{offsetof(frAuthenticationPolicy, npolicy), 2, 1, offsetof(frAuthenticationPolicy, freepolicy),
                               0xFFFF, frErrNoMemory, 0, &kPolicyFields};
// The policy list sits under context tag 0, followed by the enforced flag under 1 and the time-out
// under 2.
constexpr frField kAuthenticationPolicy[] = {
    frListOf(&kPolicies, offsetof(frAuthenticationPolicy, policy), 0),
    frCtx(fkBoolean, 1, offsetof(frAuthenticationPolicy, enforced), 1),
    frCtx(fkUnsigned, 2, offsetof(frAuthenticationPolicy, timeout)),
};
// Used only through frAuthenticationPolicyCoder below.
constexpr frFields kAuthenticationPolicyFields =
    frRecordOf(kAuthenticationPolicy, sizeof(frAuthenticationPolicy), kStructureFault);

// An absent time range or location has every identifier 0xFFFFFFFF.
constexpr frField kAccessRule[] = {
    frCtx(fkEnumerated, 0, offsetof(frAccessRule, timerangespecifier)),
    frNested(&frDeviceObjPropRefFields, offsetof(frAccessRule, timerange), 1, fpOptional),
    frCtx(fkEnumerated, 2, offsetof(frAccessRule, locationspecifier)),
    frNested(&frDeviceObjRefFields, offsetof(frAccessRule, location), 3, fpOptional),
    frCtx(fkBoolean, 4, offsetof(frAccessRule, enable), 1),
};
// Fields 1 and 3 are optional, while their specifiers under tags 0 and 2 are always present.
constexpr frFields kAccessRuleFields = frRecordOf(kAccessRule, sizeof(frAccessRule), kStructureFault);

// A device object reference under tag 0 and an enable flag under tag 1.
constexpr frField kAssignedAccessRights[] = {
    frNested(&frDeviceObjRefFields, offsetof(frAssignedAccessRights, assignedaccessrights), 0),
    frCtx(fkBoolean, 1, offsetof(frAssignedAccessRights, enable), 1),
};
constexpr frFields kAssignedAccessRightsFields =
    frRecordOf(kAssignedAccessRights, sizeof(frAssignedAccessRights), kStructureFault);

// The factor's value is decoded as a typed application value of octet-string type under tag 2, not
// as plain context data.
constexpr frField kAuthenticationFactor[] = {
    frCtx(fkEnumerated, 0, offsetof(frAuthenticationFactor, formattype)),
    frCtx(fkUnsigned, 1, offsetof(frAuthenticationFactor, formatclass)),
    frCtx(fkTyped, 2, offsetof(frAuthenticationFactor, value), adtOctetString),
};
constexpr frFields kAuthenticationFactorFields =
    frRecordOf(kAuthenticationFactor, sizeof(frAuthenticationFactor), kTypeFault);

// Nests a whole authentication factor record inside context tag 1, after the enumerated disable
// under tag 0.
constexpr frField kCredentialAuthenticationFactor[] = {
    frCtx(fkEnumerated, 0, offsetof(frCredentialAuthenticationFactor, disable)),
    frNested(&kAuthenticationFactorFields, offsetof(frCredentialAuthenticationFactor, authenticationfactor), 1),
};
constexpr frFields kCredentialAuthenticationFactorFields =
    frRecordOf(kCredentialAuthenticationFactor, sizeof(frCredentialAuthenticationFactor), kTypeFault);

// Only the format type is required; vendor id and vendor format may be absent.
constexpr frField kAuthenticationFactorFormat[] = {
    frCtx(fkEnumerated, 0, offsetof(frAuthenticationFactorFormat, formattype)),
    frCtx(fkUnsigned, 1, offsetof(frAuthenticationFactorFormat, vendorid), 4, fpOptional),
    frCtx(fkUnsigned, 2, offsetof(frAuthenticationFactorFormat, vendorformat), 4, fpOptional),
};
constexpr frFields kAuthenticationFactorFormatFields =
    frRecordOf(kAuthenticationFactorFormat, sizeof(frAuthenticationFactorFormat), kStructureFault);

// A port id and a security level, both required.
constexpr frField kNetworkSecurityPolicy[] = {
    frCtx(fkUnsigned, 0, offsetof(frNetworkSecurityPolicy, portid), 1),
    frCtx(fkEnumerated, 1, offsetof(frNetworkSecurityPolicy, securitylevel)),
};
constexpr frFields kNetworkSecurityPolicyFields =
    frRecordOf(kNetworkSecurityPolicy, sizeof(frNetworkSecurityPolicy), kTypeFault);

// Key revision, activation and expiration time, and up to 232 key
// identifiers (algorithm and key).
constexpr frField kKeyIdentifier[] = {
    frCtx(fkUnsigned, 0, offsetof(frKeyIdentifier, algorithm), 1),
    frCtx(fkUnsigned, 1, offsetof(frKeyIdentifier, keyid), 1),
};
// The entries of the key identifier list below.
constexpr frFields kKeyIdentifierFields = frRecordOf(kKeyIdentifier, sizeof(frKeyIdentifier), kStructureFault);
// Entries are counted into nkids and kept through freekid, with frErrNoMemory as this list's
// failure code.
constexpr frListSpec kKeyIdentifiers{offsetof(frSecurityKeySet, nkids), 1, 1, offsetof(frSecurityKeySet, freekid),
                                     232, frErrNoMemory, 0, &kKeyIdentifierFields};
// Both times reuse the shared frDateTimeFields table under tags 1 and 2, and the identifiers form
// a list under tag 3.
constexpr frField kSecurityKeySet[] = {
    frCtx(fkUnsigned, 0, offsetof(frSecurityKeySet, keyrevision), 1),
    frNested(&frDateTimeFields, offsetof(frSecurityKeySet, activationtime), 1),
    frNested(&frDateTimeFields, offsetof(frSecurityKeySet, expirationtime), 2),
    frListOf(&kKeyIdentifiers, offsetof(frSecurityKeySet, keyid), 3),
};
constexpr frFields kSecurityKeySetFields = frRecordOf(kSecurityKeySet, sizeof(frSecurityKeySet), kStructureFault);

// A device keeps two key sets.
bool atMostTwo(dword n, const frValueContext*) { return n <= 2; }

// frGatherCounted is given atMostTwo as its count check, so 0, 1 or 2 key sets pass and a count of
// 3 fails the check.
dword decodeKeySets(octet** np, const octet* end, frVbag* vp, const frValueContext* cx) {
  return frGatherCounted(np, end, vp, cx, atMostTwo);
}

// A port id and an enabled flag.
constexpr frField kPortPermission[] = {
    frCtx(fkUnsigned, 0, offsetof(frPortPermission, portid), 1),
    frCtx(fkBoolean, 1, offsetof(frPortPermission, enabled), 1),
};
constexpr frFields kPortPermissionFields = frRecordOf(kPortPermission, sizeof(frPortPermission), kTypeFault);

}  // namespace

extern "C" {
// constinit makes each coder constant-initialized, so other translation units can use it during
// their static initialization.
constinit const frValueCoder frAuthenticationPolicyCoder = frRecordCoder<&kAuthenticationPolicyFields>();
constinit const frValueCoder frAccessRuleCoder = frRecordCoder<&kAccessRuleFields>();
constinit const frValueCoder frAssignedAccessRightsCoder = frRecordCoder<&kAssignedAccessRightsFields>();
constinit const frValueCoder frAuthenticationFactorCoder = frRecordCoder<&kAuthenticationFactorFields>();
constinit const frValueCoder frCredentialAuthenticationFactorCoder =
    frRecordCoder<&kCredentialAuthenticationFactorFields>();
constinit const frValueCoder frAuthenticationFactorFormatCoder = frRecordCoder<&kAuthenticationFactorFormatFields>();
constinit const frValueCoder frNetworkSecurityPolicyCoder = frRecordCoder<&kNetworkSecurityPolicyFields>();
// The only coder here with its own decoder, decodeKeySets, which gathers a counted run of key set
// records.
constinit const frValueCoder frSecurityKeySetCoder = frRecordCoderDecodedBy<&kSecurityKeySetFields>(decodeKeySets);
// Like the other coders, it is built from its field table alone.
constinit const frValueCoder frPortPermissionCoder = frRecordCoder<&kPortPermissionFields>();
}
