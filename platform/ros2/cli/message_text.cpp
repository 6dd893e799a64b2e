#include "./message_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "./python_text.hpp"

namespace ros2_cli
{
namespace
{

Value Text(const std::string & text)
{
  Value value;
  value.kind = Value::Kind::kString;
  value.text = text;
  return value;
}

// What rosidl_runtime_py's conversion makes of a value before PyYAML or the CSV writer sees it:
// abbreviated arrays and strings become strings, cut sequences end in a '...' element.
Value Converted(const Value & value, const PrintOptions & options)
{
  switch (value.kind) {
    case Value::Kind::kMessage: {
        Value out = value;
        for (auto & field : out.fields) {
          field.second = Converted(field.second, options);
        }
        return out;
      }
    case Value::Kind::kSequence:
    case Value::Kind::kArray: {
        if (options.no_arr) {
          return Text(
            value.kind == Value::Kind::kArray ?
            "<array type: " + value.type + "[" + std::to_string(value.items.size()) + "]>" :
            "<sequence type: " + value.type + ", length: " + std::to_string(value.items.size()) +
            ">");
        }
        Value out;
        out.kind = Value::Kind::kSequence;
        out.type = value.type;
        const size_t count = options.truncate_length ?
          std::min(value.items.size(), *options.truncate_length) : value.items.size();
        for (size_t i = 0; i < count; ++i) {
          out.items.push_back(Converted(value.items[i], options));
        }
        if (count < value.items.size()) {
          out.items.push_back(Text("..."));
        }
        return out;
      }
    case Value::Kind::kString:
      if (options.no_str) {
        return Text("<string length: <" + std::to_string(value.text.size()) + ">>");
      }
      if (options.truncate_length && value.text.size() > *options.truncate_length) {
        return Text(value.text.substr(0, *options.truncate_length) + "...");
      }
      return value;
    default:
      return value;
  }
}

std::string Scalar(const Value & value, int indent, bool flow)
{
  switch (value.kind) {
    case Value::Kind::kBool: return value.boolean ? "true" : "false";
    case Value::Kind::kInt: return std::to_string(value.integer);
    case Value::Kind::kUint: return std::to_string(value.unsigned_integer);
    case Value::Kind::kFloat: return YamlFloat(value.real);
    case Value::Kind::kString: return YamlString(value.text, indent, flow);
    default: return "null";
  }
}

std::string Flow(const Value & value)
{
  if (value.kind == Value::Kind::kMessage) {
    std::string out = "{";
    for (size_t i = 0; i < value.fields.size(); ++i) {
      out += (i ? ", " : "") + value.fields[i].first + ": " + Flow(value.fields[i].second);
    }
    return out + "}";
  }
  if (value.IsCollection()) {
    std::string out = "[";
    for (size_t i = 0; i < value.items.size(); ++i) {
      out += (i ? ", " : "") + Flow(value.items[i]);
    }
    return out + "]";
  }
  return Scalar(value, 0, true);
}

bool IsEmptyCollection(const Value & value)
{
  return (value.kind == Value::Kind::kMessage && value.fields.empty()) ||
         (value.IsCollection() && value.items.empty());
}

void Block(const Value & value, int indent, bool first_line_started, std::string & out);

// One "key: value" or "- value" entry whose indicator is already written.
void BlockEntryValue(const Value & value, int indent, std::string & out)
{
  if (IsEmptyCollection(value)) {
    out += value.kind == Value::Kind::kMessage ? " {}\n" : " []\n";
  } else if (value.kind == Value::Kind::kMessage) {
    out += "\n";
    Block(value, indent + 2, false, out);
  } else if (value.IsCollection()) {
    out += "\n";
    Block(value, indent, false, out);  // a sequence in a mapping is not indented
  } else {
    out += " " + Scalar(value, indent + 2, false) + "\n";
  }
}

// A mapping or sequence whose entries start at column `indent`; with `first_line_started` its
// first entry continues the line a "- " began.
void Block(const Value & value, int indent, bool first_line_started, std::string & out)
{
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (value.kind == Value::Kind::kMessage) {
    for (size_t i = 0; i < value.fields.size(); ++i) {
      out += (i == 0 && first_line_started ? "" : pad) + value.fields[i].first + ":";
      BlockEntryValue(value.fields[i].second, indent, out);
    }
    return;
  }
  for (const auto & item : value.items) {
    out += pad + "-";
    if (item.kind == Value::Kind::kMessage && !item.fields.empty()) {
      out += " ";
      Block(item, indent + 2, true, out);
    } else {
      BlockEntryValue(item, indent, out);
    }
  }
}

// numpy's text of the numbers of a fixed-size array, each padded to a common shape.
std::vector<std::string> NumpyElements(const Value & array)
{
  std::vector<std::string> texts;
  if (array.typecode == 'f' || array.typecode == 'd') {
    size_t int_width = 0;
    size_t fraction_width = 0;
    for (const auto & item : array.items) {
      std::string text;
      if (!std::isfinite(item.real)) {
        text = PythonFloat(item.real);
      } else {
        char buffer[64];
        auto end = std::to_chars(buffer, buffer + sizeof(buffer), item.real,
          std::chars_format::fixed).ptr;
        text.assign(buffer, end);
        if (text.find('.') != std::string::npos && text.size() - text.find('.') - 1 > 8) {
          std::snprintf(buffer, sizeof(buffer), "%.8f", item.real);  // numpy shows 8 digits at most
          text = buffer;
          text.erase(text.find_last_not_of('0') + 1);
        }
        if (text.find('.') == std::string::npos) {
          text += ".";
        }
      }
      const auto point = text.find('.');
      int_width = std::max(int_width, point == std::string::npos ? text.size() : point);
      fraction_width = std::max(
        fraction_width, point == std::string::npos ? 0 : text.size() - point - 1);
      texts.push_back(text);
    }
    for (auto & text : texts) {
      const auto point = text.find('.');
      if (point == std::string::npos) {
        continue;
      }
      text = std::string(int_width - point, ' ') + text +
        std::string(fraction_width - (text.size() - point - 1), ' ');
    }
    return texts;
  }
  size_t width = 0;
  for (const auto & item : array.items) {
    texts.push_back(
      item.kind == Value::Kind::kBool ? (item.boolean ? " True" : "False") :
      item.kind == Value::Kind::kInt ? std::to_string(item.integer) :
      std::to_string(item.unsigned_integer));
    width = std::max(width, texts.back().size());
  }
  for (auto & text : texts) {
    text = std::string(width - text.size(), ' ') + text;
  }
  return texts;
}

bool IsNumpyArray(const Value & value)
{
  return value.kind == Value::Kind::kArray && (value.typecode != 0 || value.type == "boolean");
}

std::string NumpyDtype(const Value & array)
{
  if (array.type == "boolean" || array.type == "double" || array.type == "int64") {
    return "";
  }
  return array.type == "float" ? "float32" : array.type;
}

std::string Joined(const std::vector<std::string> & parts, const std::string & separator)
{
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    out += (i ? separator : "") + parts[i];
  }
  return out;
}

// "pkg/msg/Name" -> "pkg.msg.Name"; the class name is the last part.
std::string PythonTypeName(const std::string & type)
{
  std::string out = type;
  std::replace(out.begin(), out.end(), '/', '.');
  return out;
}

std::string PythonClassName(const Value & value)
{
  switch (value.kind) {
    case Value::Kind::kMessage: return value.type.substr(value.type.rfind('/') + 1);
    case Value::Kind::kSequence: return value.typecode ? "array.array" : "list";
    case Value::Kind::kArray: return IsNumpyArray(value) ? "numpy.ndarray" : "list";
    case Value::Kind::kBool: return "bool";
    case Value::Kind::kInt:
    case Value::Kind::kUint: return "int";
    case Value::Kind::kFloat: return "float";
    case Value::Kind::kNull: return "NoneType";
    default: return "str";
  }
}

std::string CsvField(const Value & value, const PrintOptions & options, bool top_level)
{
  if (value.IsCollection()) {
    if (options.no_arr && top_level) {
      return Converted(value, options).text;
    }
    std::string out;
    for (size_t i = 0; i < value.items.size(); ++i) {
      if (!out.empty()) {
        out += ",";
      }
      if (options.truncate_length && i >= *options.truncate_length) {
        out += "...";
        break;
      }
      out += CsvField(value.items[i], options, false);
    }
    return out;
  }
  if (value.kind == Value::Kind::kMessage) {
    return ToCsv(value, options);
  }
  if (value.kind == Value::Kind::kString) {
    return Converted(value, options).text;
  }
  return PythonStr(value);
}

}  // namespace

std::string ToYaml(const Value & message, const PrintOptions & options)
{
  const Value converted = Converted(message, options);
  if (options.flow_style || IsEmptyCollection(converted)) {
    return Flow(converted) + "\n";
  }
  std::string out;
  Block(converted, 0, false, out);
  return out;
}

std::string ToCsv(const Value & message, const PrintOptions & options)
{
  std::string out;
  for (size_t i = 0; i < message.fields.size(); ++i) {
    out += (i ? "," : "") + CsvField(message.fields[i].second, options, true);
  }
  return out;
}

std::string PythonRepr(const Value & value)
{
  switch (value.kind) {
    case Value::Kind::kMessage: {
        std::vector<std::string> fields;
        for (const auto & field : value.fields) {
          fields.push_back(field.first + "=" + PythonRepr(field.second));
        }
        return PythonTypeName(value.type) + "(" + Joined(fields, ", ") + ")";
      }
    case Value::Kind::kSequence:
    case Value::Kind::kArray: {
        if (IsNumpyArray(value)) {
          const std::string dtype = NumpyDtype(value);
          return "array([" + Joined(NumpyElements(value), ", ") + "]" +
                 (dtype.empty() ? "" : ", dtype=" + dtype) + ")";
        }
        std::vector<std::string> items;
        for (const auto & item : value.items) {
          items.push_back(PythonRepr(item));
        }
        return "[" + Joined(items, ", ") + "]";
      }
    case Value::Kind::kBool: return value.boolean ? "True" : "False";
    case Value::Kind::kInt: return std::to_string(value.integer);
    case Value::Kind::kUint: return std::to_string(value.unsigned_integer);
    case Value::Kind::kFloat: return PythonFloat(value.real);
    case Value::Kind::kNull: return "None";
    default: return PythonString(value.text);
  }
}

std::string PythonStr(const Value & value)
{
  if (value.kind == Value::Kind::kString) {
    return value.text;
  }
  if (value.kind == Value::Kind::kSequence && value.typecode) {
    std::vector<std::string> items;
    for (const auto & item : value.items) {
      items.push_back(PythonRepr(item));
    }
    const std::string code = std::string("'") + value.typecode + "'";
    return items.empty() ? "array(" + code + ")" : "array(" + code + ", [" + Joined(items, ", ") + "])";
  }
  if (IsNumpyArray(value)) {
    return "[" + Joined(NumpyElements(value), " ") + "]";
  }
  return PythonRepr(value);
}

const Value * FieldAt(
  const Value & message, const std::vector<std::string> & path, std::string & error)
{
  const Value * current = &message;
  for (const auto & part : path) {
    const Value * next = nullptr;
    if (current->kind == Value::Kind::kMessage) {
      for (const auto & field : current->fields) {
        if (field.first == part) {
          next = &field.second;
        }
      }
    }
    if (!next) {
      error = "'" + PythonClassName(*current) + "' object has no attribute '" + part + "'";
      return nullptr;
    }
    current = next;
  }
  return current;
}

}  // namespace ros2_cli
