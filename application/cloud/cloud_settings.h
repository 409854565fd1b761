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
