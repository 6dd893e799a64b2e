// JSON form of the base-station messages on the MQTT wire.
//
// Robot to station: compact, keys are the schema's snake_case field names, every scalar field is
// printed even at its zero value, enums as numbers. Station to robot: parsed strictly, a key that
// names no field fails the whole text; keys may be the field name or its lowerCamelCase JSON
// name, enums a number or the exact value name.
#pragma once

#include <google/protobuf/message.h>

#include <string>

namespace velkaron_mqtt {

// Prints `message` in the station's JSON form into `json`. False (and `json` untouched) when the
// protocol-buffer printer refuses the message; `error` then holds its reason.
bool MessageToStationJson(const google::protobuf::Message& message, std::string* json,
                          std::string* error = nullptr);

// Replaces `message` with the content of `json`. False when the text is not valid JSON for the
// message type; `error` then holds the reason, and `message` is not to be relied on.
bool StationJsonToMessage(const std::string& json, google::protobuf::Message* message,
                          std::string* error = nullptr);

// Turns every object key into snake case: each upper-case ASCII letter of a key becomes '_' and
// the lower-case letter ("robotId" -> "robot_id"). String values, escapes included, stay as they are.
void ConvertJsonKeysToSnakeCase(std::string& json);

}  // namespace velkaron_mqtt
