// Topics of the base-station link and the fixed message ids of its exchanges.
#pragma once

// The topic formats and short names are process-wide constants defined there.
#include "mqtt/mqtt_constants.h"

#include <string>

// req_header.msg_id.uuid of each request kind: the same text for every request of that kind.
inline constexpr char StationMsgIdCheckStation[] = "3";
inline constexpr char StationMsgIdDockState[] = "4";
inline constexpr char StationMsgIdPreWaterRequest[] = "5";
inline constexpr char StationMsgIdSupplyMaterialRequest[] = "7";

namespace velkaron_mqtt {

// A station id that may stand in a topic: not empty, no '+', '#', '/' or NUL.
bool IsValidStationId(const std::string& id);

// The format with its first "%s" replaced by `id`; the format unchanged when it has no "%s";
// empty when the format is empty or the id is not valid (an empty topic is never published).
std::string FormatTopic(const std::string& format, const std::string& id);

}  // namespace velkaron_mqtt
