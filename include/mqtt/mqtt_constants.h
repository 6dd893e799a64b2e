#ifndef MQTT_MQTT_CONSTANTS_H
#define MQTT_MQTT_CONSTANTS_H

#include <cstdlib>
#include <string>

// Login of the base stations' MQTT broker.
inline const std::string MqttUserName = "velkaron";
// Used only when the environment does not supply the password.
inline const std::string MqttPasswordDefault = "86427531";
inline const char * const MqttPasswordEnv = "VELKARON_MQTT_PASSWORD";

// The broker password: the environment's VELKARON_MQTT_PASSWORD when set and not empty, else the
// default. Read once, on first use.
inline const std::string & MqttPassword()
{
  static const std::string password = [] {
    const char * value = std::getenv(MqttPasswordEnv);
    return (value != nullptr && *value != '\0') ? std::string(value) : MqttPasswordDefault;
  }();
  return password;
}

// Station topics: the single "%s" is the station id; a reply comes on the request topic + "Re".
inline const std::string StationTopicCheckStation = "clean_robot_station/%s/checkStation";
inline const std::string StationTopicCheckStationRe = "clean_robot_station/%s/checkStationRe";
inline const std::string StationTopicDockState = "clean_robot_station/%s/dockState";
inline const std::string StationTopicDockStateRe = "clean_robot_station/%s/dockStateRe";
inline const std::string StationTopicPreWaterRequest = "clean_robot_station/%s/preWaterRequest";
inline const std::string StationTopicPreWaterRequestRe =
  "clean_robot_station/%s/preWaterRequestRe";
inline const std::string StationTopicSupplyMaterialRequest =
  "clean_robot_station/%s/supplyMaterialRequest";
inline const std::string StationTopicSupplyMaterialRequestRe =
  "clean_robot_station/%s/supplyMaterialRequestRe";
inline const std::string StationTopicStationReport = "clean_robot_station/%s/stationReport";

// Last segment of an incoming station topic, by which receivers tell the messages apart.
inline const std::string StationShortNameCheckStationRe = "checkStationRe";
inline const std::string StationShortNameDockStateRe = "dockStateRe";
inline const std::string StationShortNamePreWaterRequestRe = "preWaterRequestRe";
inline const std::string StationShortNameSupplyMaterialRequestRe = "supplyMaterialRequestRe";
inline const std::string StationShortNameStationReport = "stationReport";

#endif  // MQTT_MQTT_CONSTANTS_H
