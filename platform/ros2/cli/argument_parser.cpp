#include "./argument_parser.hpp"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <utility>

namespace ros2_cli
{
namespace
{

std::string Trim(const std::string & text)
{
  const auto first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// Digits with single "_" between them, as Python's number literals allow.
bool StripUnderscores(const std::string & digits, std::string & out)
{
  out.clear();
  for (size_t i = 0; i < digits.size(); ++i) {
    if (digits[i] == '_') {
      if (i == 0 || i + 1 == digits.size() || !std::isdigit(static_cast<unsigned char>(digits[i - 1])) ||
        !std::isdigit(static_cast<unsigned char>(digits[i + 1])))
      {
        return false;
      }
      continue;
    }
    out.push_back(digits[i]);
  }
  return true;
}

std::string Quoted(const std::string & text) {return "'" + text + "'";}

bool LooksLikeNegativeNumber(const std::string & word)
{
  static const std::regex number("^-\\d+$|^-\\d*\\.\\d+$");
  return std::regex_match(word, number);
}

std::string KindName(ValueKind kind)
{
  switch (kind) {
    case ValueKind::kInt: return "int";
    case ValueKind::kFloat: return "float";
    case ValueKind::kNonNegativeInt: return "nonnegative_int";
    case ValueKind::kPositiveFloat: return "positive_float";
    default: return "str";
  }
}

// Shown where argparse says how to reach the commands.
constexpr const char * kTopUsage =
  "usage: ros2 [-h] Call `ros2 <command> -h` for more detailed usage. ...\n";

}  // namespace

std::optional<int64_t> ParsePythonInt(const std::string & text)
{
  std::string trimmed = Trim(text);
  std::string sign;
  if (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) {
    sign = trimmed.substr(0, 1);
    trimmed.erase(0, 1);
  }
  std::string digits;
  if (trimmed.empty() || !StripUnderscores(trimmed, digits) || digits.empty()) {
    return std::nullopt;
  }
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
  }
  errno = 0;
  char * end = nullptr;
  const long long value = std::strtoll((sign + digits).c_str(), &end, 10);  // NOLINT(runtime/int)
  if (errno == ERANGE) {
    return std::nullopt;  // Python has no limit; the tool's 64-bit fields have
  }
  return static_cast<int64_t>(value);
}

std::optional<double> ParsePythonFloat(const std::string & text)
{
  const std::string trimmed = Trim(text);
  std::string lower;
  for (char c : trimmed) {
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  const std::string unsigned_part =
    !lower.empty() && (lower[0] == '-' || lower[0] == '+') ? lower.substr(1) : lower;
  if (unsigned_part == "inf" || unsigned_part == "infinity" || unsigned_part == "nan") {
    return std::strtod(lower.c_str(), nullptr);
  }
  static const std::regex decimal(
    "^[-+]?((\\d(_?\\d)*)(\\.(\\d(_?\\d)*)?)?|\\.\\d(_?\\d)*)([eE][-+]?\\d(_?\\d)*)?$");
  if (!std::regex_match(trimmed, decimal)) {
    return std::nullopt;
  }
  std::string plain;
  for (char c : trimmed) {
    if (c != '_') {
      plain.push_back(c);
    }
  }
  return std::strtod(plain.c_str(), nullptr);
}

std::string Arguments::Text(const std::string & dest, const std::string & fallback) const
{
  auto it = values_.find(dest);
  return it == values_.end() || it->second.empty() ? fallback : it->second.back();
}

int64_t Arguments::Int(const std::string & dest, int64_t fallback) const
{
  auto it = values_.find(dest);
  if (it == values_.end() || it->second.empty()) {
    return fallback;
  }
  return ParsePythonInt(it->second.back()).value_or(fallback);
}

double Arguments::Float(const std::string & dest, double fallback) const
{
  auto it = values_.find(dest);
  if (it == values_.end() || it->second.empty()) {
    return fallback;
  }
  return ParsePythonFloat(it->second.back()).value_or(fallback);
}

std::vector<std::string> Arguments::All(const std::string & dest) const
{
  auto it = values_.find(dest);
  return it == values_.end() ? std::vector<std::string>{} : it->second;
}

std::string JoinNames(const std::vector<std::string> & names)
{
  std::string out;
  for (const auto & name : names) {
    out += (out.empty() ? "" : "/") + name;
  }
  return out;
}

ArgumentParser::ArgumentParser(std::string prog, std::string description)
: prog_(std::move(prog)), description_(std::move(description))
{
}

ArgumentParser & ArgumentParser::Add(OptionEntry entry)
{
  for (const auto & name : entry.names) {
    if (name.rfind("--", 0) == 0) {
      entry.dest = name.substr(2);
      break;
    }
  }
  if (entry.dest.empty()) {
    entry.dest = entry.names.front().substr(1);
  }
  for (auto & c : entry.dest) {
    c = c == '-' ? '_' : c;
  }
  options_.push_back(std::move(entry));
  return *this;
}

ArgumentParser & ArgumentParser::Flag(
  const std::vector<std::string> & names, const std::string & help)
{
  OptionEntry entry;
  entry.names = names;
  entry.help = help;
  return Add(std::move(entry));
}

ArgumentParser & ArgumentParser::Option(
  const std::vector<std::string> & names, ValueKind kind, const std::string & metavar,
  const std::string & help, const std::vector<std::string> & choices)
{
  Flag(names, help);
  OptionEntry & entry = options_.back();
  entry.takes_value = true;
  entry.kind = kind;
  entry.metavar = metavar;
  entry.choices = choices;
  return *this;
}

ArgumentParser & ArgumentParser::Repeated(
  const std::vector<std::string> & names, const std::string & metavar, const std::string & help)
{
  Option(names, ValueKind::kString, metavar, help);
  options_.back().repeated = true;
  return *this;
}

ArgumentParser & ArgumentParser::Positional(
  const std::string & name, const std::string & help, bool optional)
{
  positionals_.push_back(PositionalEntry{name, help, optional});
  return *this;
}

ArgumentParser & ArgumentParser::Exclusive(const std::vector<std::string> & dests)
{
  for (auto & entry : options_) {
    for (const auto & dest : dests) {
      if (entry.dest == dest) {
        entry.exclusive_group = exclusive_groups_;
      }
    }
  }
  ++exclusive_groups_;
  return *this;
}

const ArgumentParser::OptionEntry * ArgumentParser::Find(
  const std::string & word, std::string & error) const
{
  for (const auto & entry : options_) {
    for (const auto & name : entry.names) {
      if (name == word) {
        return &entry;
      }
    }
  }
  if (word.rfind("--", 0) != 0) {
    return nullptr;
  }
  // argparse takes any unique prefix of a long option.
  std::vector<std::pair<const OptionEntry *, std::string>> matches;
  for (const auto & entry : options_) {
    for (const auto & name : entry.names) {
      if (name.rfind("--", 0) == 0 && name.rfind(word, 0) == 0) {
        matches.emplace_back(&entry, name);
      }
    }
  }
  if (matches.size() > 1) {
    error = "ambiguous option: " + word + " could match ";
    for (size_t i = 0; i < matches.size(); ++i) {
      error += (i ? ", " : "") + matches[i].second;
    }
  }
  return matches.size() == 1 ? matches.front().first : nullptr;
}

bool ArgumentParser::Check(const OptionEntry & entry, const std::string & value, std::string & error) const
{
  const std::string argument = "argument " + JoinNames(entry.names) + ": ";
  if (!entry.choices.empty()) {
    for (const auto & choice : entry.choices) {
      if (choice == value) {
        return true;
      }
    }
    error = argument + "invalid choice: " + Quoted(value) + " (choose from ";
    for (size_t i = 0; i < entry.choices.size(); ++i) {
      error += (i ? ", " : "") + Quoted(entry.choices[i]);
    }
    error += ")";
    return false;
  }
  bool ok = true;
  switch (entry.kind) {
    case ValueKind::kString:
      break;
    case ValueKind::kInt:
      ok = ParsePythonInt(value).has_value();
      break;
    case ValueKind::kFloat:
      ok = ParsePythonFloat(value).has_value();
      break;
    case ValueKind::kNonNegativeInt:
      ok = ParsePythonInt(value).value_or(-1) >= 0;
      break;
    case ValueKind::kPositiveFloat: {
        const auto number = ParsePythonFloat(value);
        ok = number && *number > 0.0;
        break;
      }
    case ValueKind::kUnsignedInt:
      if (ParsePythonInt(value).value_or(-1) < 0) {
        error = argument + "value must be non-negative integer";
        return false;
      }
      break;
  }
  if (!ok) {
    error = argument + "invalid " + KindName(entry.kind) + " value: " + Quoted(value);
  }
  return ok;
}

std::optional<Arguments> ArgumentParser::Parse(
  const std::vector<std::string> & args, int & exit_status) const
{
  bool negative_numbers_are_options = false;
  for (const auto & entry : options_) {
    for (const auto & name : entry.names) {
      negative_numbers_are_options |= LooksLikeNegativeNumber(name);
    }
  }
  const auto is_option_word = [&](const std::string & word) {
      return word.size() > 1 && word[0] == '-' &&
             (negative_numbers_are_options || !LooksLikeNegativeNumber(word));
    };

  Arguments result;
  std::vector<std::string> positional_words;
  std::vector<std::string> unrecognized;
  std::map<int, const OptionEntry *> exclusive_seen;
  bool options_ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & word = args[i];
    if (options_ended || !is_option_word(word)) {
      positional_words.push_back(word);
      continue;
    }
    if (word == "--") {
      options_ended = true;
      continue;
    }
    if (word == "-h" || word == "--help") {
      std::cout << Usage() << "\n" << Help();
      exit_status = 0;
      return std::nullopt;
    }
    std::string name = word;
    std::optional<std::string> attached;
    if (word.rfind("--", 0) == 0) {
      const auto equals = word.find('=');
      if (equals != std::string::npos) {
        name = word.substr(0, equals);
        attached = word.substr(equals + 1);
      }
    }
    std::string error;
    const OptionEntry * entry = Find(name, error);
    if (!entry && word.rfind("--", 0) != 0 && word.size() > 2) {
      // "-t3": a short option with its value attached.
      entry = Find(word.substr(0, 2), error);
      if (entry && entry->takes_value) {
        attached = word.substr(2);
      } else {
        entry = nullptr;
      }
    }
    if (!error.empty()) {
      exit_status = Error(error);
      return std::nullopt;
    }
    if (!entry) {
      unrecognized.push_back(word);
      continue;
    }
    if (entry->exclusive_group >= 0) {
      auto seen = exclusive_seen.find(entry->exclusive_group);
      if (seen != exclusive_seen.end() && seen->second != entry) {
        exit_status = Error(
          "argument " + JoinNames(entry->names) + ": not allowed with argument " +
          JoinNames(seen->second->names));
        return std::nullopt;
      }
      exclusive_seen[entry->exclusive_group] = entry;
    }
    if (!entry->takes_value) {
      if (attached) {
        exit_status = Error(
          "argument " + JoinNames(entry->names) + ": ignored explicit argument " +
          Quoted(*attached));
        return std::nullopt;
      }
      result.values_[entry->dest].push_back("true");
      continue;
    }
    if (entry->repeated) {
      // nargs='+': every word up to the next option.
      auto & slot = result.values_[entry->dest];
      if (attached) {
        slot.push_back(*attached);
      }
      while (!attached && i + 1 < args.size() && !is_option_word(args[i + 1])) {
        slot.push_back(args[++i]);
      }
      if (slot.empty()) {
        exit_status = Error("argument " + JoinNames(entry->names) + ": expected at least one argument");
        return std::nullopt;
      }
      continue;
    }
    std::string value;
    if (attached) {
      value = *attached;
    } else if (i + 1 < args.size() && !is_option_word(args[i + 1])) {
      value = args[++i];
    } else {
      exit_status = Error("argument " + JoinNames(entry->names) + ": expected one argument");
      return std::nullopt;
    }
    if (!Check(*entry, value, error)) {
      exit_status = Error(error);
      return std::nullopt;
    }
    result.values_[entry->dest] = {value};
  }

  size_t next = 0;
  std::vector<std::string> missing;
  for (const auto & positional : positionals_) {
    if (next < positional_words.size()) {
      result.values_[positional.name].push_back(positional_words[next++]);
    } else if (!positional.optional) {
      missing.push_back(positional.name);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto & name : missing) {
      names += (names.empty() ? "" : ", ") + name;
    }
    exit_status = Error("the following arguments are required: " + names);
    return std::nullopt;
  }
  unrecognized.insert(unrecognized.end(), positional_words.begin() + next, positional_words.end());
  if (!unrecognized.empty()) {
    // argparse reports these from the top-level parser, with its usage.
    std::string words;
    for (const auto & word : unrecognized) {
      words += (words.empty() ? "" : " ") + word;
    }
    std::cerr << kTopUsage << "ros2: error: unrecognized arguments: " << words << std::endl;
    exit_status = 2;
    return std::nullopt;
  }
  exit_status = 0;
  return result;
}

std::string ArgumentParser::UsageOf(const OptionEntry & entry) const
{
  std::string text = entry.names.front();
  if (entry.takes_value) {
    std::string metavar = entry.metavar;
    if (!entry.choices.empty()) {
      metavar = "{";
      for (size_t i = 0; i < entry.choices.size(); ++i) {
        metavar += (i ? "," : "") + entry.choices[i];
      }
      metavar += "}";
    }
    text += " " + metavar;
  }
  return text;
}

std::string ArgumentParser::Usage() const
{
  std::string usage = "usage: " + prog_ + " [-h]";
  for (size_t i = 0; i < options_.size(); ++i) {
    const OptionEntry & entry = options_[i];
    if (entry.exclusive_group >= 0) {
      // A group is shown once, where its first option stands: "[-1 | -t TIMES]".
      bool first = true;
      for (size_t j = 0; j < i; ++j) {
        first &= options_[j].exclusive_group != entry.exclusive_group;
      }
      if (!first) {
        continue;
      }
      std::string group;
      for (const auto & other : options_) {
        if (other.exclusive_group == entry.exclusive_group) {
          group += (group.empty() ? "" : " | ") + UsageOf(other);
        }
      }
      usage += " [" + group + "]";
      continue;
    }
    usage += " [" + UsageOf(entry) + "]";
  }
  for (const auto & positional : positionals_) {
    usage += positional.optional ? " [" + positional.name + "]" : " " + positional.name;
  }
  return usage;
}

std::string ArgumentParser::Help() const
{
  std::ostringstream out;
  out << "\n" << description_ << "\n";
  if (!positionals_.empty()) {
    out << "\npositional arguments:\n";
    for (const auto & positional : positionals_) {
      out << "  " << positional.name << "\n                        " << positional.help << "\n";
    }
  }
  out << "\noptions:\n  -h, --help            show this help message and exit\n";
  for (const auto & entry : options_) {
    std::string names;
    for (const auto & name : entry.names) {
      names += (names.empty() ? "" : ", ") + name +
        (entry.takes_value ? " " + UsageOf(entry).substr(entry.names.front().size() + 1) : "");
    }
    out << "  " << names << "\n                        " << entry.help << "\n";
  }
  return out.str();
}

int ArgumentParser::Error(const std::string & message) const
{
  std::cerr << Usage() << "\n" << prog_ << ": error: " << message << std::endl;
  return 2;
}

}  // namespace ros2_cli
