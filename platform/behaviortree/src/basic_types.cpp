#include "behaviortree_cpp_v3/basic_types.h"

#include <cxxabi.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace BT
{

std::string demangle(const std::type_info & info)
{
  return demangle(std::type_index(info));
}

std::string demangle(const std::type_index & index)
{
  // The names a reader knows these types by, not their template spellings.
  if (index == typeid(std::string)) {
    return "std::string";
  }
  if (index == typeid(std::chrono::seconds)) {
    return "std::chrono::seconds";
  }
  if (index == typeid(std::chrono::milliseconds)) {
    return "std::chrono::milliseconds";
  }
  if (index == typeid(std::chrono::microseconds)) {
    return "std::chrono::microseconds";
  }
  int status = 0;
  char * readable = abi::__cxa_demangle(index.name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && readable != nullptr) ? readable : index.name();
  std::free(readable);
  return name;
}

bool IsReservedPortname(StringView name)
{
  return name == "ID" || name == "name" || name == "_description";
}

// No part for an empty text, none after a trailing separator: "1;2;" gives "1" and "2".
// 3.8.7 src/basic_types.cpp:267-285
std::vector<StringView> splitString(const StringView & text, char delimiter)
{
  std::vector<StringView> parts;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find(delimiter, begin);
    if (end == StringView::npos) {
      end = text.size();
    }
    parts.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

namespace
{

StringView Trim(StringView text)
{
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Whole-text conversion with strto*; anything left over or out of range is refused.
template <typename T, typename Parse>
T ParseNumber(StringView text, Parse parse, const char * type_name)
{
  const std::string copy(Trim(text));
  if (copy.empty()) {
    throw RuntimeError("Cannot convert an empty text to ", type_name);
  }
  errno = 0;
  char * end = nullptr;
  const auto value = parse(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || errno == ERANGE) {
    throw RuntimeError("Cannot convert [", copy, "] to ", type_name);
  }
  if constexpr (std::is_integral<T>::value) {
    if (value < static_cast<decltype(value)>(std::numeric_limits<T>::lowest()) ||
      value > static_cast<decltype(value)>(std::numeric_limits<T>::max()))
    {
      throw RuntimeError("Cannot convert [", copy, "] to ", type_name, ": out of range");
    }
  }
  return static_cast<T>(value);
}

long long ParseSigned(const char * text, char ** end) {return std::strtoll(text, end, 10);}
unsigned long long ParseUnsigned(const char * text, char ** end)
{
  const char * first = text;
  while (std::isspace(static_cast<unsigned char>(*first))) {
    ++first;
  }
  if (*first == '-') {
    // strtoull accepts a sign and wraps; a negative number never fits an unsigned type.
    *end = const_cast<char *>(text);
    return 0;
  }
  return std::strtoull(text, end, 10);
}
double ParseDouble(const char * text, char ** end) {return std::strtod(text, end);}

template <typename T>
std::vector<T> ParseList(StringView text)
{
  std::vector<T> values;
  for (const auto & part : splitString(text, ';')) {
    values.push_back(convertFromString<T>(part));
  }
  return values;
}

}  // namespace

template <> std::string convertFromString<std::string>(StringView text)
{
  return std::string(text);
}

template <> const char * convertFromString<const char *>(StringView text)
{
  return text.data();
}

template <> int convertFromString<int>(StringView text)
{
  return ParseNumber<int>(text, ParseSigned, "int");
}
template <> unsigned convertFromString<unsigned>(StringView text)
{
  return ParseNumber<unsigned>(text, ParseUnsigned, "unsigned");
}
template <> long convertFromString<long>(StringView text)
{
  return ParseNumber<long>(text, ParseSigned, "long");
}
template <> unsigned long convertFromString<unsigned long>(StringView text)
{
  return ParseNumber<unsigned long>(text, ParseUnsigned, "unsigned long");
}
template <> long long convertFromString<long long>(StringView text)
{
  return ParseNumber<long long>(text, ParseSigned, "long long");
}
template <> unsigned long long convertFromString<unsigned long long>(StringView text)
{
  return ParseNumber<unsigned long long>(text, ParseUnsigned, "unsigned long long");
}
template <> float convertFromString<float>(StringView text)
{
  return ParseNumber<float>(text, ParseDouble, "float");
}
template <> double convertFromString<double>(StringView text)
{
  return ParseNumber<double>(text, ParseDouble, "double");
}

template <> bool convertFromString<bool>(StringView text)
{
  const StringView value = Trim(text);
  if (value == "1" || value == "true" || value == "True" || value == "TRUE") {
    return true;
  }
  if (value == "0" || value == "false" || value == "False" || value == "FALSE") {
    return false;
  }
  throw RuntimeError("convertFromString(): invalid bool conversion [", value, "]");
}

template <> std::vector<int> convertFromString<std::vector<int>>(StringView text)
{
  return ParseList<int>(text);
}
template <> std::vector<double> convertFromString<std::vector<double>>(StringView text)
{
  return ParseList<double>(text);
}

template <> NodeStatus convertFromString<NodeStatus>(StringView text)
{
  const StringView value = Trim(text);
  for (auto status : {NodeStatus::IDLE, NodeStatus::RUNNING, NodeStatus::SUCCESS,
      NodeStatus::FAILURE})
  {
    if (value == toStr(status)) {
      return status;
    }
  }
  throw RuntimeError("Cannot convert [", value, "] to NodeStatus");
}

template <> NodeType convertFromString<NodeType>(StringView text)
{
  const StringView value = Trim(text);
  for (auto type : {NodeType::UNDEFINED, NodeType::ACTION, NodeType::CONDITION,
      NodeType::CONTROL, NodeType::DECORATOR, NodeType::SUBTREE})
  {
    if (value == toStr(type)) {
      return type;
    }
  }
  throw RuntimeError("Cannot convert [", value, "] to NodeType");
}

template <> PortDirection convertFromString<PortDirection>(StringView text)
{
  const StringView value = Trim(text);
  for (auto direction : {PortDirection::INPUT, PortDirection::OUTPUT, PortDirection::INOUT}) {
    if (value == toStr(direction)) {
      return direction;
    }
  }
  throw RuntimeError("Cannot convert [", value, "] to PortDirection");
}

template <> std::string toStr<NodeStatus>(NodeStatus status)
{
  switch (status) {
    case NodeStatus::SUCCESS: return "SUCCESS";
    case NodeStatus::FAILURE: return "FAILURE";
    case NodeStatus::RUNNING: return "RUNNING";
    case NodeStatus::IDLE: return "IDLE";
  }
  return "";
}

std::string toStr(NodeStatus status, bool colored)
{
  if (!colored) {
    return toStr(status);
  }
  switch (status) {
    case NodeStatus::SUCCESS: return "\x1b[32mSUCCESS\x1b[0m";
    case NodeStatus::FAILURE: return "\x1b[31mFAILURE\x1b[0m";
    case NodeStatus::RUNNING: return "\x1b[33mRUNNING\x1b[0m";
    case NodeStatus::IDLE: return "\x1b[36mIDLE\x1b[0m";
  }
  return "";
}

template <> std::string toStr<NodeType>(NodeType type)
{
  switch (type) {
    case NodeType::ACTION: return "Action";
    case NodeType::CONDITION: return "Condition";
    case NodeType::CONTROL: return "Control";
    case NodeType::DECORATOR: return "Decorator";
    case NodeType::SUBTREE: return "SubTree";
    case NodeType::UNDEFINED: return "Undefined";
  }
  return "Undefined";
}

template <> std::string toStr<PortDirection>(PortDirection direction)
{
  switch (direction) {
    case PortDirection::INPUT: return "Input";
    case PortDirection::OUTPUT: return "Output";
    case PortDirection::INOUT: return "InOut";
  }
  return "InOut";
}

std::ostream & operator<<(std::ostream & out, const NodeStatus & status)
{
  return out << toStr(status);
}
std::ostream & operator<<(std::ostream & out, const NodeType & type)
{
  return out << toStr(type);
}
std::ostream & operator<<(std::ostream & out, const PortDirection & direction)
{
  return out << toStr(direction);
}

}  // namespace BT
