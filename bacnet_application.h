#pragma once

// Fixed locations of the gateway's settings files on the board.
inline constexpr const char* piSettingsDirectory = "/home/pi/settings/";
inline constexpr const char* piConfiguration = "/home/pi/settings/tuko.json";
inline constexpr const char* piSerialNumber = "/home/pi/settings/serial.json";
inline constexpr const char* piMODBUSConfiguration = "/home/pi/settings/modbusConfiguration.json";
inline constexpr const char* piWireleassDeviceConfiguration =
    "/home/pi/settings/wirelessDeviceConfiguration.json";
inline constexpr const char* piWireleassDeviceTaskingConfiguration =
    "/home/pi/settings/wirelessDeviceTaskingConfiguration.json";
inline constexpr const char* piwlDeviceRecords = "/home/pi/settings/wlDeviceRecords.json";
inline constexpr const char* piMqttServerPemFile = "/home/pi/settings/mqttserver.pub.pem";
inline constexpr const char* piMqttVarloCloudOnPremFile =
    "/home/pi/settings/mqttVarloCloudOnPremFile.pub.pem";
inline constexpr const char* piMqttInterfaceFile = "/home/pi/settings/mqtt.config";
inline constexpr const char* piLocalBrokerCaFile = "/home/pi/settings/ca.crt";
// The broker on the gateway itself that the people counters report to.
inline constexpr const char* piLocalBrokerUri = "ssl://127.0.0.1:50000";
// Where the MQTT library keeps messages not yet delivered.
inline constexpr const char* piMqttPersistenceDirectory = "/home/pi/bin/";
// Relative to the working directory the gateway is started in.
inline constexpr const char* vazaLogFile = "./vaza_log.txt";
