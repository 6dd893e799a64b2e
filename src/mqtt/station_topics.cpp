#include "mqtt/station_topics.h"

namespace velkaron_mqtt {

bool IsValidStationId(const std::string& id) {
  // A wildcard or a level separator would make the robot subscribe or publish other topics.
  return !id.empty() && id.find_first_of(std::string("+#/\0", 4)) == std::string::npos;
}

std::string FormatTopic(const std::string& format, const std::string& id) {
  if (format.empty() || !IsValidStationId(id)) {
    return {};
  }
  const auto at = format.find("%s");
  if (at == std::string::npos) {
    return format;
  }
  std::string topic = format;
  topic.replace(at, 2, id);
  return topic;
}

}  // namespace velkaron_mqtt
