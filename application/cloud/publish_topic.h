#pragma once

// Which topics the gateway publishes to. A broker that receives a PUBLISH on a
// topic it refuses closes the connection; with the persistent session the MQTT
// library keeps that message and sends it again at every reconnect, so the
// link drops again and everything queued behind it waits. No such topic is
// ever handed to the library.
//
// Refused (as mosquitto refuses them on a PUBLISH, and as MQTT lets any broker
// refuse them): an empty topic; more than 65,535 octets (the length field has
// 16 bits); text that is not well-formed UTF-8; the wildcards '+' and '#';
// control characters (U+0000 to U+001F, U+007F to U+009F); non-characters
// (U+FDD0 to U+FDEF and the last two code points of every plane); more than
// 201 levels (mosquitto's limit: 200 '/').

#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t longestPublishTopic = 65535;
inline constexpr std::size_t mostPublishTopicSeparators = 200;

// Why a broker refuses a PUBLISH on `topic` ("it is empty", "it holds the
// wildcard '+'", ...), or nothing when the topic can be published to.
std::optional<std::string> publishTopicRefusal(std::string_view topic);

inline bool isPublishableTopic(std::string_view topic) { return !publishTopicRefusal(topic).has_value(); }

// The topic as a log line can show it: JSON-quoted (control characters
// escaped, ill-formed UTF-8 replaced), at most 80 octets of it.
std::string quotedTopic(std::string_view topic);
