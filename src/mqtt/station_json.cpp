#include "mqtt/station_json.h"

#include <google/protobuf/util/field_comparator.h>
#include <google/protobuf/util/json_util.h>
#include <google/protobuf/util/message_differencer.h>

#include <memory>
#include <vector>

namespace velkaron_mqtt {

bool MessageToStationJson(const google::protobuf::Message& message, std::string* json,
                          std::string* error) {
  google::protobuf::util::JsonPrintOptions options;
  options.add_whitespace = false;
  options.always_print_primitive_fields = true;
  options.always_print_enums_as_ints = true;
  // Field names straight from the schema: no key rewriting that could touch values.
  options.preserve_proto_field_names = true;
  std::string text;
  const auto status = google::protobuf::util::MessageToJsonString(message, &text, options);
  if (!status.ok()) {
    if (error != nullptr) {
      *error = status.ToString();
    }
    return false;
  }
  // The printer silently drops bytes that are not UTF-8, so a station id could reach the
  // station altered; refuse any text that does not read back as the message itself.
  std::unique_ptr<google::protobuf::Message> back(message.New());
  if (!StationJsonToMessage(text, back.get(), error)) {
    return false;
  }
  google::protobuf::util::DefaultFieldComparator comparator;
  comparator.set_treat_nan_as_equal(true);
  google::protobuf::util::MessageDifferencer differencer;
  differencer.set_field_comparator(&comparator);
  // Unknown fields have no JSON form; they are not part of what is sent.
  differencer.set_message_field_comparison(google::protobuf::util::MessageDifferencer::EQUIVALENT);
  if (!differencer.Compare(message, *back)) {
    if (error != nullptr) {
      *error = "JSON form lost part of the message (a text that is not UTF-8)";
    }
    return false;
  }
  *json = std::move(text);
  return true;
}

bool StationJsonToMessage(const std::string& json, google::protobuf::Message* message,
                          std::string* error) {
  google::protobuf::util::JsonParseOptions options;
  options.ignore_unknown_fields = false;
  options.case_insensitive_enum_parsing = false;
  const auto status = google::protobuf::util::JsonStringToMessage(json, message, options);
  if (!status.ok()) {
    if (error != nullptr) {
      *error = status.ToString();
    }
    return false;
  }
  return true;
}

void ConvertJsonKeysToSnakeCase(std::string& json) {
  // One pass that knows where strings are: only a string that names an object member is a key.
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  std::vector<char> containers;  // '{' or '['
  bool expect_key = false;
  bool in_string = false;
  bool in_key = false;
  bool escaped = false;
  int hex_left = 0;  // digits of a \uXXXX escape still to copy
  for (char c : json) {
    if (in_string) {
      if (hex_left > 0) {
        --hex_left;
      } else if (escaped) {
        escaped = false;
        if (c == 'u') {
          hex_left = 4;
        }
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      } else if (in_key && c >= 'A' && c <= 'Z') {
        out.push_back('_');
        out.push_back(static_cast<char>(c - 'A' + 'a'));
        continue;
      }
      out.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        in_key = expect_key;
        expect_key = false;
        break;
      case '{':
        containers.push_back(c);
        expect_key = true;
        break;
      case '[':
        containers.push_back(c);
        expect_key = false;
        break;
      case '}':
      case ']':
        if (!containers.empty()) {
          containers.pop_back();
        }
        expect_key = false;
        break;
      case ',':
        expect_key = !containers.empty() && containers.back() == '{';
        break;
      default:
        break;
    }
    out.push_back(c);
  }
  json = std::move(out);
}

}  // namespace velkaron_mqtt
