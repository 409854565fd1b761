#pragma once

#include <memory>
#include <string>

#include "application/cloud/cloud_settings.h"
#include "application/cloud/varlo_cloud_mqtt.h"
#include "bacnet_application.h"

// The cloud endpoint with its own client: the broker address as server URI,
// the access token as client id. Raises mqtt::exception when the library
// refuses the address or the persistence directory. Stored messages on a
// topic a broker refuses are dropped first (stored_publish_check.h).
std::unique_ptr<VarloCloudMQTT> createCloudEndpoint(const CloudSettings& settings,
                                                    const std::string& persistenceDirectory = piMqttPersistenceDirectory,
                                                    const CloudEndpointOptions& options = {});
