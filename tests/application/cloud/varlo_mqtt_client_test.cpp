// The count of undelivered messages that keeps the MQTT client below the
// library's limit, against a TLS mosquitto on loopback that starts late: a
// count that never went down would one day refuse every payload.
#include "application/cloud/varlo_mqtt_client.h"

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;

TEST(VarloMQTTClient, CountsEachMessageUntilTheBrokerHasIt) {
  TlsBroker broker({.startNow = false});
  TempDir store;
  VarloMQTTClient client(broker.uri(), "COUNTED", store.path());
  for (int qos : {1, 1, 1, 0}) client.publishCounted("t", "payload", qos, true);
  EXPECT_EQ(client.undelivered(), 4);
  EXPECT_FALSE(client.bufferFull());

  broker.start();
  mqtt::connect_options options;
  mqtt::ssl_options ssl;
  ssl.set_trust_store(broker.caFile());
  options.set_ssl(ssl);
  options.set_clean_session(false);
  client.connect(options)->wait();
  EXPECT_TRUE(eventually(10s, [&] { return client.undelivered() == 0; })) << client.undelivered();

  client.publishCounted("t", "payload", 1, true)->wait();
  EXPECT_TRUE(eventually(10s, [&] { return client.undelivered() == 0; })) << client.undelivered();
  // A refusal by the library counts nothing.
  EXPECT_THROW(client.publishCounted("t", "payload", 3, true), mqtt::exception);
  EXPECT_EQ(client.undelivered(), 0);
  client.disconnect()->wait();
}

}  // namespace

namespace {

// The library reports each message it still holds as failed when the client
// ends; the count must still be there to hear it.
TEST(VarloMQTTClient, EndsWithUndeliveredMessages) {
  TempDir store;
  auto client = std::make_unique<VarloMQTTClient>("ssl://127.0.0.1:1", "ENDING", store.path());
  for (int i = 0; i < 100; ++i) client->publishCounted("t", "payload", 1, true);
  EXPECT_EQ(client->undelivered(), 100);
  client.reset();
}

}  // namespace
