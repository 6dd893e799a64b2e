// Station JSON as base stations send it over MQTT. Input: one byte choosing the message the
// robot expects (the replies and the station report), then the JSON text.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "mqtt/station_json.h"
#include "robot/base_station_mqtt.pb.h"

namespace
{

namespace mqtt = velkaron_base_station_mqtt;

std::unique_ptr<google::protobuf::Message> Expected(uint8_t selector)
{
  switch (selector % 8) {
    case 0: return std::make_unique<mqtt::StationCheckRsp>();
    case 1: return std::make_unique<mqtt::PositionConfirmRsp>();
    case 2: return std::make_unique<mqtt::PrepareDisinfectantRsp>();
    case 3: return std::make_unique<mqtt::SupplyMaterialRsp>();
    case 4: return std::make_unique<mqtt::PositionCheckRsp>();
    case 5: return std::make_unique<mqtt::SupplyWaterRsp>();
    case 6: return std::make_unique<mqtt::StationReport>();
    default: return std::make_unique<mqtt::StationCheckReq>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t * data, size_t size)
{
  if (size < 1) {
    return 0;
  }
  const std::string json(reinterpret_cast<const char *>(data) + 1, size - 1);
  std::string converted = json;
  velkaron_mqtt::ConvertJsonKeysToSnakeCase(converted);
  velkaron_fuzz::Check(converted.size() >= json.size());

  const auto message = Expected(data[0]);
  std::string error;
  if (!velkaron_mqtt::StationJsonToMessage(json, message.get(), &error)) {
    return 0;
  }
  // What was accepted prints, when it prints at all, to a text that reads back the same.
  std::string printed;
  if (!velkaron_mqtt::MessageToStationJson(*message, &printed, &error)) {
    return 0;
  }
  const auto again = Expected(data[0]);
  velkaron_fuzz::Check(velkaron_mqtt::StationJsonToMessage(printed, again.get(), &error));
  velkaron_fuzz::Check(again->SerializeAsString() == message->SerializeAsString());
  return 0;
}
