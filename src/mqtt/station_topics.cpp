#include "mqtt/station_topics.h"

namespace velkaron_mqtt {

std::string FormatTopic(const std::string& format, const std::string& id) {
  if (format.empty() || id.empty()) {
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
