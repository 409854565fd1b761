#pragma once

#include <string>

// What the cloud publisher needs of the main configuration: without an
// access token the gateway has no cloud endpoint.
struct CloudSettings {
  std::string token;
  std::string telemetryTopic;
  std::string attributeTopic;
  // The broker's URI, e.g. "ssl://host:8883".
  std::string cloudInstance;
};

// The settings as the configuration store holds them.
CloudSettings cloudSettingsFromConfig();

// What the publisher may send on the settings' topics (publish_topic.h): a
// broker closes the connection for a topic it refuses. Without a telemetry
// topic the gateway has no cloud endpoint, as without a token; without an
// attribute topic attributes are not published and telemetry is. Each
// refused topic is logged at level 0, naming its key and what follows (both
// when both are refused, the attribute line then without telemetry).
struct CloudTopics {
  bool telemetry;
  bool attributes;
};
CloudTopics usableCloudTopics(const CloudSettings& settings);
