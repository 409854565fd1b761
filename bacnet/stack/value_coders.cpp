// The coder of each array and constructed datatype, by AppDatatypes code.
// A constructed datatype joins by adding its coder here.

#include "bacnet/stack/value_coders.h"

#include <array>

#include "bacnet/stack/address_binding.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/primitive_arrays.h"

namespace {

struct Entry {
  byte datatype;
  const frValueCoder* coder;
};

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
};

constexpr auto kByDatatype = [] {
  std::array<const frValueCoder*, adtLast + 1> t{};
  for (const Entry& e : kCoders) t[e.datatype] = e.coder;
  return t;
}();

}  // namespace

extern "C" {

const frValueCoder* frValueCoderOf(byte datatype) {
  return datatype <= adtLast ? kByDatatype[datatype] : nullptr;
}
}
