/*
 * Turns a PropertyValue into text that names its alternative and lists its content. std::visit
 * takes one branch per alternative at compile time. Dates and times go out octet by octet through
 * octetsOf, containers go out element by element, and any other type goes out as its typeid name
 * and its streamed value.
 */
#include "support/property_value_text.h"

#include <sstream>
#include <type_traits>

namespace {

// Prints the object's in-memory octets joined by dots; an object holding the octets 7, 1 and 20
// prints as 7.1.20.
template <typename T>
void octetsOf(std::ostringstream& text, const T& v) {
  const auto* octets = reinterpret_cast<const unsigned char*>(&v);
  for (size_t i = 0; i < sizeof v; ++i) text << (i ? "." : "") << int(octets[i]);
}

}  // namespace

std::string describe(const PropertyValue& value) {
  std::ostringstream text;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          text << "none";
        } else if constexpr (std::is_same_v<T, unsigned char>) {
          // int() makes the octet print as a number, not as a character.
          text << "octet " << int(v);
        } else if constexpr (std::is_same_v<T, frDate>) {
          text << "date ";
          octetsOf(text, v);
        } else if constexpr (std::is_same_v<T, frTime>) {
          text << "time ";
          octetsOf(text, v);
        } else if constexpr (std::is_same_v<T, frDateTime>) {
          text << "date-time ";
          octetsOf(text, v);
        } else if constexpr (std::is_same_v<T, PriorityArray>) {
          text << "priorities ";
          for (float slot : v) text << slot << ";";
        } else if constexpr (std::is_same_v<T, StateTexts>) {
          text << "texts ";
          for (const std::string& s : v) text << "[" << s << "]";
        } else if constexpr (std::is_same_v<T, OctetSequence>) {
          text << "octets";
          for (octet o : v) text << " " << int(o);
        } else {
          // typeid names depend on the compiler, so these texts compare only within one build.
          text << typeid(T).name() << " " << v;
        }
      },
      value);
  return text.str();
}
