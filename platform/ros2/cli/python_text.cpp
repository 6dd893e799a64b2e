#include "./python_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>

namespace ros2_cli
{
namespace
{

bool IsBreak(char c) {return c == '\n';}

// PyYAML's scalar analysis, for the characters our strings hold (UTF-8 passes as printable).
struct Analysis
{
  bool empty = false;
  bool multiline = false;
  bool allow_flow_plain = true;
  bool allow_block_plain = true;
  bool allow_single_quoted = true;
};

Analysis Analyze(const std::string & text)
{
  Analysis result;
  if (text.empty()) {
    result.empty = true;
    result.allow_flow_plain = false;
    return result;
  }
  bool block_indicators = false;
  bool flow_indicators = false;
  bool line_breaks = false;
  bool special = false;
  bool leading_space = false;
  bool leading_break = false;
  bool trailing_space = false;
  bool trailing_break = false;
  bool break_space = false;
  bool space_break = false;
  if (text.rfind("---", 0) == 0 || text.rfind("...", 0) == 0) {
    block_indicators = flow_indicators = true;
  }
  const auto whitespace = [](char c) {
      return c == '\0' || c == ' ' || c == '\t' || c == '\r' || c == '\n';
    };
  bool preceded_by_whitespace = true;
  bool followed_by_whitespace = text.size() == 1 || whitespace(text[1]);
  bool previous_space = false;
  bool previous_break = false;
  for (size_t index = 0; index < text.size(); ++index) {
    const char c = text[index];
    if (index == 0) {
      if (std::string("#,[]{}&*!|>'\"%@`").find(c) != std::string::npos) {
        flow_indicators = block_indicators = true;
      }
      if (c == '?' || c == ':') {
        flow_indicators = true;
        block_indicators |= followed_by_whitespace;
      }
      if (c == '-' && followed_by_whitespace) {
        flow_indicators = block_indicators = true;
      }
    } else {
      if (std::string(",?[]{}").find(c) != std::string::npos) {
        flow_indicators = true;
      }
      if (c == ':') {
        flow_indicators = true;
        block_indicators |= followed_by_whitespace;
      }
      if (c == '#' && preceded_by_whitespace) {
        flow_indicators = block_indicators = true;
      }
    }
    line_breaks |= IsBreak(c);
    const auto byte = static_cast<unsigned char>(c);
    if (!(c == '\n' || (byte >= 0x20 && byte <= 0x7e) || byte >= 0x80)) {
      special = true;
    }
    if (c == ' ') {
      leading_space |= index == 0;
      trailing_space |= index + 1 == text.size();
      break_space |= previous_break;
      previous_space = true;
      previous_break = false;
    } else if (IsBreak(c)) {
      leading_break |= index == 0;
      trailing_break |= index + 1 == text.size();
      space_break |= previous_space;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = previous_break = false;
    }
    preceded_by_whitespace = whitespace(c);
    followed_by_whitespace = index + 2 >= text.size() || whitespace(text[index + 2]);
  }
  result.multiline = line_breaks;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    result.allow_flow_plain = result.allow_block_plain = false;
  }
  if (break_space) {
    result.allow_flow_plain = result.allow_block_plain = result.allow_single_quoted = false;
  }
  if (space_break || special) {
    result.allow_flow_plain = result.allow_block_plain = result.allow_single_quoted = false;
  }
  if (line_breaks) {
    result.allow_flow_plain = result.allow_block_plain = false;
  }
  if (flow_indicators) {
    result.allow_flow_plain = false;
  }
  if (block_indicators) {
    result.allow_block_plain = false;
  }
  return result;
}

// A single-quoted scalar: ' doubled, a line break written as an empty line, each following line
// indented to `indent`.
std::string SingleQuoted(const std::string & text, int indent)
{
  std::string out = "'";
  for (size_t i = 0; i < text.size(); ) {
    if (IsBreak(text[i])) {
      size_t end = i;
      while (end < text.size() && IsBreak(text[end])) {
        ++end;
      }
      out += "\n" + std::string(end - i, '\n') + std::string(static_cast<size_t>(indent), ' ');
      i = end;
      continue;
    }
    out += text[i] == '\'' ? std::string("''") : std::string(1, text[i]);
    ++i;
  }
  return out + "'";
}

std::string DoubleQuoted(const std::string & text)
{
  std::string out = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\0': out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '\x1b': out += "\\e"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string PythonFloat(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  std::string scientific(buffer, result.ptr);  // "-1.5e-07": shortest digits that read back
  const bool negative = scientific[0] == '-';
  if (negative) {
    scientific.erase(0, 1);
  }
  const auto e = scientific.find('e');
  std::string digits = scientific.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(scientific.substr(e + 1));
  std::string out;
  if (exponent >= -4 && exponent < 16) {
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
    } else if (static_cast<size_t>(point) >= digits.size()) {
      out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
    } else {
      out = digits.substr(0, static_cast<size_t>(point)) + "." +
        digits.substr(static_cast<size_t>(point));
    }
  } else {
    out = digits.substr(0, 1) + (digits.size() > 1 ? "." + digits.substr(1) : "");
    char exponent_text[16];
    std::snprintf(exponent_text, sizeof(exponent_text), "e%c%02d", exponent < 0 ? '-' : '+',
      std::abs(exponent));
    out += exponent_text;
  }
  return (negative ? "-" : "") + out;
}

namespace
{

// Python's repr of text or bytes: the quote it picks, and escapes for what it cannot show (a str
// shows bytes above 0x7f as they are, UTF-8; bytes shows them escaped).
template<typename Bytes>
std::string PythonQuoted(const Bytes & bytes, const char * prefix, bool escape_high)
{
  const bool has_single = std::find(bytes.begin(), bytes.end(), '\'') != bytes.end();
  const bool has_double = std::find(bytes.begin(), bytes.end(), '"') != bytes.end();
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out = prefix;
  out += quote;
  for (const auto item : bytes) {
    const auto byte = static_cast<unsigned char>(item);
    const char c = static_cast<char>(byte);
    if (c == quote || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f || (escape_high && byte > 0x7f)) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + quote;
}

}  // namespace

std::string PythonString(const std::string & text)
{
  return PythonQuoted(text, "", false);
}

std::string PythonBytes(const std::vector<uint8_t> & bytes)
{
  return PythonQuoted(bytes, "b", true);
}

YamlKind ResolvePlainScalar(const std::string & text)
{
  static const std::regex null_form("^(~|null|Null|NULL|)$");
  static const std::regex bool_form(
    "^(yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF)$");
  static const std::regex int_form(
    "^([-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|"
    "[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+)$");
  static const std::regex float_form(
    "^([-+]?([0-9][0-9_]*)\\.[0-9_]*([eE][-+][0-9]+)?|\\.[0-9][0-9_]*([eE][-+][0-9]+)?|"
    "[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(inf|Inf|INF)|\\.(nan|NaN|NAN))$");
  // Timestamps, merge keys and "=" are not strings either.
  static const std::regex other_form(
    "^([0-9]{4}-[0-9]{2}-[0-9]{2}|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:"
    "[0-9]{2}(\\.[0-9]*)?([ \\t]*(Z|[-+][0-9]{1,2}(:[0-9]{2})?))?|<<|=)$");
  if (std::regex_match(text, null_form)) {
    return YamlKind::kNull;
  }
  if (std::regex_match(text, bool_form)) {
    return YamlKind::kBool;
  }
  if (std::regex_match(text, int_form)) {
    return YamlKind::kInt;
  }
  if (std::regex_match(text, float_form)) {
    return YamlKind::kFloat;
  }
  if (std::regex_match(text, other_form)) {
    return YamlKind::kNull;  // not a string; the tool never needs which kind
  }
  return YamlKind::kString;
}

std::string YamlFloat(double value)
{
  if (std::isnan(value)) {
    return ".nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? ".inf" : "-.inf";
  }
  std::string text = PythonFloat(value);
  if (text.find('.') == std::string::npos && text.find('e') != std::string::npos) {
    text.insert(text.find('e'), ".0");
  }
  return text;
}

std::string YamlString(const std::string & text, int indent, bool flow)
{
  const Analysis analysis = Analyze(text);
  const bool plain_reads_back = ResolvePlainScalar(text) == YamlKind::kString;
  if (plain_reads_back &&
    ((flow && analysis.allow_flow_plain) || (!flow && analysis.allow_block_plain)))
  {
    return text;
  }
  if (analysis.allow_single_quoted) {
    return SingleQuoted(text, indent);
  }
  return DoubleQuoted(text);
}

}  // namespace ros2_cli
