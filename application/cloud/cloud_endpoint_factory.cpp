/*
 * Builds the cloud endpoint. It first prunes stored messages a broker would refuse from the
 * persistence directory, then makes the MQTT client on that directory and wraps it with the
 * telemetry and attribute topics and the token.
 */
#include "application/cloud/cloud_endpoint_factory.h"

#include "application/cloud/stored_publish_check.h"

std::unique_ptr<VarloCloudMQTT> createCloudEndpoint(const CloudSettings& settings,
                                                    const std::string& persistenceDirectory,
                                                    const CloudEndpointOptions& options) {
  // Before the client restores them.
  dropUnpublishableStoredMessages(persistenceDirectory, settings.cloudInstance, settings.token);
  auto client = std::make_unique<VarloMQTTClient>(settings.cloudInstance, settings.token, persistenceDirectory,
                                                   options.storeCapacity);
  return std::make_unique<VarloCloudMQTT>(std::move(client), settings.telemetryTopic, settings.attributeTopic,
                                          settings.token, options);
}
