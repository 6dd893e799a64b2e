#ifndef COMMON_UTIL_SETTING_TABLE_H
#define COMMON_UTIL_SETTING_TABLE_H

// A node's settings as one table: a row a setting, with its name, type, default, range and
// whether the running node reads it again. The declaration, the check of a peer's set, the
// configuration and every later reading go through the rows, so a value a set accepts is one
// the next configuration takes.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/outside_values.h"
#include "common_util/ranged_parameter.h"

namespace common_util
{

// What a peer sets (the parameter type) and the form the node keeps it in.
enum class SettingType
{
  kBool,
  kInt32,      // an integer kept in 32 bits: never beyond them
  kInt64,
  kIntFlag,    // an integer kept as "not 0"
  kReal,       // a double
  kSingle,     // a double kept in single precision
  kText,
  kTopic,      // a text that names a topic of the node
  kWord,       // a text kept as the number of its word (SettingWords)
  kInt32List,  // an integer array, each kept in 32 bits
  kIntList,    // an integer array (kept whole, or as its distinct values)
  kTextList,
};

// The words a text setting may hold and the number each is kept as; any other text is kept as
// `unknown`, with an error line naming the parameter, so that a typo does not pass unnoticed.
struct SettingWords
{
  const char * what;  // "action mode"
  std::vector<std::pair<std::string, int32_t>> words;
  int32_t unknown;
  int error_code;
};

// A further rule of one setting beyond its range: why `value` is refused, or empty.
using SettingRule = std::string (*)(const std::string & name, const rclcpp::ParameterValue & value);

// The member of the node's record a setting is kept in. A setting read where it is used (one
// read on first use, one of a family named after a sensor, an error or a strategy) is not kept
// by the configuration: its member is the key its reader finds the row by.
template<class Record>
using SettingMember = std::variant<std::monostate, bool Record::*, int32_t Record::*,
    int64_t Record::*, float Record::*, double Record::*, std::string Record::*,
    std::vector<int32_t> Record::*, std::vector<int64_t> Record::*, std::set<int64_t> Record::*,
    std::vector<std::string> Record::*>;

template<class Record>
struct SettingRow
{
  // The setting's name; with `suffix`, the end of every name of a family ("_level" of
  // "100_level").
  std::string name;
  SettingType type;
  // None (unset): the setting must be given.
  rclcpp::ParameterValue default_value;
  // Of an integer, or of each integer of a list.
  std::optional<UsableRange> integers;
  // Of a real, as given and as single precision keeps it.
  std::optional<UsableRealRange> reals;
  // Read again while the node runs, so a set reaches it without a new configuration.
  bool live = false;
  // The row holds for every name that ends in `name`.
  bool suffix = false;
  // Declared by its reader when first needed, not by the configuration.
  bool on_use = false;
  // Declared with its integer range in the descriptor, so that the parameter layer holds every
  // set to it.
  bool described = false;
  // Out of its range the value is not refused: its reader takes the default with a line.
  bool default_out_of_range = false;
  SettingMember<Record> member;
  const SettingWords * words = nullptr;
  SettingRule rule = nullptr;
  // The code of the line a refusal leaves; 0: the table's.
  int error_code = 0;

  SettingRow Live() const {SettingRow row = *this; row.live = true; return row;}
  SettingRow Suffix() const {SettingRow row = *this; row.suffix = true; return row;}
  SettingRow OnUse() const {SettingRow row = *this; row.on_use = true; return row;}
  SettingRow Described() const {SettingRow row = *this; row.described = true; return row;}
  SettingRow DefaultOutOfRange() const
  {
    SettingRow row = *this;
    row.default_out_of_range = true;
    return row;
  }
  SettingRow Ruled(SettingRule with, int code = 0) const
  {
    SettingRow row = *this;
    row.rule = with;
    row.error_code = code;
    return row;
  }

  rclcpp::ParameterType ParameterType() const
  {
    switch (type) {
      case SettingType::kBool: return rclcpp::ParameterType::PARAMETER_BOOL;
      case SettingType::kInt32:
      case SettingType::kInt64:
      case SettingType::kIntFlag: return rclcpp::ParameterType::PARAMETER_INTEGER;
      case SettingType::kReal:
      case SettingType::kSingle: return rclcpp::ParameterType::PARAMETER_DOUBLE;
      case SettingType::kText:
      case SettingType::kTopic:
      case SettingType::kWord: return rclcpp::ParameterType::PARAMETER_STRING;
      case SettingType::kInt32List:
      case SettingType::kIntList: return rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY;
      case SettingType::kTextList: return rclcpp::ParameterType::PARAMETER_STRING_ARRAY;
    }
    return rclcpp::ParameterType::PARAMETER_NOT_SET;
  }
};

// The rows of a record's table, one maker a type: the member's type and the default's say what
// a peer sets and what the node keeps.
template<class Record>
struct SettingRows
{
  using Row = SettingRow<Record>;

  static Row Flag(std::string name, bool Record::* member, bool value)
  {
    return Make(std::move(name), SettingType::kBool, rclcpp::ParameterValue(value), member);
  }
  // An integer whose record keeps "not 0".
  static Row IntFlag(std::string name, bool Record::* member, int64_t value)
  {
    return Make(std::move(name), SettingType::kIntFlag, rclcpp::ParameterValue(value), member);
  }
  static Row Int32(
    std::string name, int32_t Record::* member, int64_t value, UsableRange range = kInt32Range)
  {
    return Make(
      std::move(name), SettingType::kInt32, rclcpp::ParameterValue(value), member, range);
  }
  static Row Int64(
    std::string name, int64_t Record::* member, int64_t value,
    std::optional<UsableRange> range = std::nullopt)
  {
    return Make(
      std::move(name), SettingType::kInt64, rclcpp::ParameterValue(value), member, range);
  }
  static Row Real(
    std::string name, double Record::* member, double value,
    std::optional<UsableRealRange> range = std::nullopt)
  {
    return Make(
      std::move(name), SettingType::kReal, rclcpp::ParameterValue(value), member, {}, range);
  }
  // Declared with the single-precision default widened, so the node reports 0.3f as
  // 0.30000001192092896; the member keeps the narrowed value.
  static Row Single(
    std::string name, float Record::* member, float value,
    std::optional<UsableRealRange> range = std::nullopt)
  {
    return Make(
      std::move(name), SettingType::kSingle, rclcpp::ParameterValue(value), member, {}, range);
  }
  static Row Text(std::string name, std::string Record::* member, const std::string & value)
  {
    return Make(std::move(name), SettingType::kText, rclcpp::ParameterValue(value), member);
  }
  // A topic name, held to the names the node's publishers and subscriptions can take.
  static Row Topic(std::string name, std::string Record::* member, const std::string & value)
  {
    return Make(std::move(name), SettingType::kTopic, rclcpp::ParameterValue(value), member);
  }
  static Row Word(
    std::string name, int32_t Record::* member, const std::string & value,
    const SettingWords & words)
  {
    Row row = Make(std::move(name), SettingType::kWord, rclcpp::ParameterValue(value), member);
    row.words = &words;
    return row;
  }
  static Row Int32List(
    std::string name, std::vector<int32_t> Record::* member, const std::vector<int64_t> & value)
  {
    return Make(std::move(name), SettingType::kInt32List, rclcpp::ParameterValue(value), member,
             kInt32Range);
  }
  // Integers with no default: the list must be given.
  static Row IntList(std::string name, std::set<int64_t> Record::* member)
  {
    return Make(std::move(name), SettingType::kIntList, rclcpp::ParameterValue(), member);
  }
  static Row IntList(std::string name, std::vector<int64_t> Record::* member,
    const std::vector<int64_t> & value)
  {
    return Make(std::move(name), SettingType::kIntList, rclcpp::ParameterValue(value), member);
  }
  // Integers, each kept in 32 bits, with no default: the list must be given.
  static Row Int32List(std::string name, std::vector<int64_t> Record::* member)
  {
    return Make(
      std::move(name), SettingType::kInt32List, rclcpp::ParameterValue(), member, kInt32Range);
  }
  static Row TextList(std::string name, std::vector<std::string> Record::* member,
    const std::vector<std::string> & value)
  {
    return Make(std::move(name), SettingType::kTextList, rclcpp::ParameterValue(value), member);
  }

private:
  static Row Make(
    std::string name, SettingType type, rclcpp::ParameterValue value, SettingMember<Record> at,
    std::optional<UsableRange> integers = std::nullopt,
    std::optional<UsableRealRange> reals = std::nullopt)
  {
    Row row;
    row.name = std::move(name);
    row.type = type;
    row.default_value = std::move(value);
    row.member = at;
    row.integers = integers;
    row.reals = reals;
    return row;
  }
};

// Two integer settings held to an order: `lower` stays below `upper`, whichever is set.
template<class Record>
struct SettingOrder
{
  int32_t Record::* lower;
  int32_t Record::* upper;
  const char * why;
};

// Why the setting `name` can name no topic of `node`, or empty: resolved (expanded and
// remapped) as a publisher made with it would be.
template<class Node>
std::string TopicNameRefusal(Node & node, const std::string & name, const std::string & topic)
{
  try {
    node.get_node_base_interface()->resolve_topic_or_service_name(topic, false);
  } catch (const std::exception & error) {
    return "parameter " + name + " is \"" + topic + "\", no topic name: " + error.what();
  }
  return std::string();
}

// Why `value` of the setting `name` is refused by its row (out of the range, or against the
// row's rule), or empty; a topic name is judged with its node (SettingTable). A value of another
// type is left to the parameter layer's typing, and a row whose reader takes its default out of
// range refuses nothing for it.
template<class Record>
std::string SettingRefusal(
  const SettingRow<Record> & row, const std::string & name, const rclcpp::ParameterValue & value)
{
  if (value.get_type() != row.ParameterType()) {
    return std::string();
  }
  if (!row.default_out_of_range) {
    if (row.integers && value.get_type() == rclcpp::ParameterType::PARAMETER_INTEGER) {
      const int64_t number = value.get<int64_t>();
      if (!row.integers->Holds(number)) {
        return IntSettingRefusal(name, number, *row.integers);
      }
    }
    if (row.integers && value.get_type() == rclcpp::ParameterType::PARAMETER_INTEGER_ARRAY) {
      for (const int64_t number : value.get<std::vector<int64_t>>()) {
        if (!row.integers->Holds(number)) {
          return IntSettingRefusal(name, number, *row.integers);
        }
      }
    }
    if (row.reals && value.get_type() == rclcpp::ParameterType::PARAMETER_DOUBLE) {
      const double number = value.get<double>();
      if (!row.reals->Holds(number) || !row.reals->Holds(static_cast<float>(number))) {
        return RealSettingRefusal(name, number, *row.reals);
      }
    }
  }
  return row.rule ? row.rule(name, value) : std::string();
}

// A node's table: its rows, the pairs of rows held to an order, and the code of the line a
// refusal leaves.
template<class Record>
class SettingTable
{
public:
  using Row = SettingRow<Record>;

  SettingTable(int error_code, std::vector<Row> rows, std::vector<SettingOrder<Record>> orders = {})
  : error_code_(error_code), rows_(std::move(rows)), orders_(std::move(orders))
  {
  }

  const std::vector<Row> & Rows() const {return rows_;}
  int ErrorCode() const {return error_code_;}

  // The row of the setting `name`: its own, else the family whose suffix ends it (the longest);
  // none when the node has no such setting.
  const Row * Find(const std::string & name) const
  {
    const Row * family = nullptr;
    for (const Row & row : rows_) {
      if (!row.suffix && row.name == name) {
        return &row;
      }
      if (row.suffix && name.size() > row.name.size() &&
        (!family || row.name.size() > family->name.size()) &&
        name.compare(name.size() - row.name.size(), row.name.size(), row.name) == 0)
      {
        family = &row;
      }
    }
    return family;
  }

  // The row that keeps `member`: asking for one that no row keeps is a programming error.
  template<class T>
  const Row & Of(T Record::* member) const
  {
    for (const Row & row : rows_) {
      const auto * kept = std::get_if<T Record::*>(&row.member);
      if (kept && *kept == member) {
        return row;
      }
    }
    throw std::logic_error("no setting keeps this member");
  }

  template<class T>
  const std::string & NameOf(T Record::* member) const {return Of(member).name;}

  // The setting `name` as it stands on `node`, declared the first time with its row's default
  // (a row without one by its type alone). Throws the parameter layer's exceptions; a name of no
  // row is a programming error.
  template<class Node>
  rclcpp::Parameter Declare(Node & node, const std::string & name) const
  {
    const Row * row = Find(name);
    if (!row) {
      throw std::logic_error("setting " + name + " has no row");
    }
    return DeclareAs(node, name, *row);
  }

  // The setting `name` of a family whose names are given while the node runs (a motor's
  // thresholds after the motors named by another setting), under the row that keeps `member`.
  template<class T, class Node>
  rclcpp::Parameter DeclareAs(Node & node, const std::string & name, T Record::* member) const
  {
    return DeclareAs(node, name, Of(member));
  }

  template<class Node>
  rclcpp::Parameter DeclareAs(Node & node, const std::string & name, const Row & row) const
  {
    if (!node.has_parameter(name)) {
      if (row.default_value.get_type() == rclcpp::ParameterType::PARAMETER_NOT_SET) {
        node.declare_parameter(name, row.ParameterType());
      } else {
        DeclareWithDefault(node, name, row);
      }
    }
    rclcpp::Parameter parameter;
    // One declared without a value and not given yet holds none: Load refuses to keep it.
    return node.get_parameter(name, parameter) ? parameter : rclcpp::Parameter(name);
  }

  // The setting that keeps `member`; for a family's row, the one `prefix` names ("100" of
  // "100_level").
  template<class T, class Node>
  rclcpp::Parameter Declare(
    Node & node, T Record::* member, const std::string & prefix = std::string()) const
  {
    const Row & row = Of(member);
    return DeclareAs(node, prefix + row.name, row);
  }

  // Declares (or reads as it stands) the setting that keeps `member` and refuses it, with a line
  // naming it, as the configuration does: the parameter layer's value exception.
  template<class T, class Node>
  rclcpp::Parameter DeclareChecked(
    Node & node, T Record::* member, const std::string & prefix = std::string()) const
  {
    const std::string name = prefix + NameOf(member);
    const rclcpp::Parameter parameter = DeclareAs(node, name, Of(member));
    const std::string refusal = RefusalOn(node, Of(member), name, parameter.get_parameter_value());
    if (!refusal.empty()) {
      Log(node, Of(member), refusal, "");
      throw rclcpp::exceptions::InvalidParameterValueException(refusal);
    }
    return parameter;
  }

  // Every row with a name of its own declared with its default, or read as it stands.
  template<class Node>
  std::vector<rclcpp::Parameter> DeclareAll(Node & node) const
  {
    std::vector<rclcpp::Parameter> values;
    for (const Row & row : rows_) {
      values.push_back(
        row.suffix || row.on_use ? rclcpp::Parameter() : Declare(node, row.name));
    }
    return values;
  }

  // The configuration: every row with a name of its own declared (or read as it stands), then
  // read in one reading, checked (each row, then the pairs held to an order), then kept in
  // `record`. The first refusal is logged and returned; nothing is kept then. Throws the
  // parameter layer's exceptions (a wrong type, a setting that must be given).
  template<class Node>
  std::string Load(Node & node, Record & record) const
  {
    DeclareAll(node);
    // One reading under the parameter layer's lock: a peer's set of several settings lands
    // before it or after it, never between two of its rows.
    std::vector<std::string> names;
    for (const Row & row : rows_) {
      if (!row.suffix && !row.on_use) {
        names.push_back(row.name);
      }
    }
    const std::vector<rclcpp::Parameter> read = node.get_parameters(names);
    std::vector<rclcpp::Parameter> values(rows_.size());
    for (size_t i = 0, next = 0; i < rows_.size(); ++i) {
      if (rows_[i].suffix || rows_[i].on_use) {
        continue;
      }
      values[i] = read[next++];
      const std::string refusal =
        RefusalOn(node, rows_[i], rows_[i].name, values[i].get_parameter_value());
      if (!refusal.empty()) {
        Log(node, rows_[i], refusal, "");
        return refusal;
      }
    }
    const std::string refusal = OrderRefusal(node, read);
    if (!refusal.empty()) {
      Log(node, Row(), refusal, "");
      return refusal;
    }
    for (size_t i = 0; i < rows_.size(); ++i) {
      if (!rows_[i].suffix && !rows_[i].on_use) {
        Keep(node.get_logger(), rows_[i], values[i], record);
      }
    }
    return std::string();
  }

  // Every row with a name of its own and a default keeps the default in `record`, as a
  // configuration without overrides would; a setting that must be given is left as it is.
  void KeepDefaults(Record & record) const
  {
    for (const Row & row : rows_) {
      if (!row.suffix && !row.on_use &&
        row.default_value.get_type() != rclcpp::ParameterType::PARAMETER_NOT_SET)
      {
        Keep(rclcpp::get_logger("settings"), row, rclcpp::Parameter(row.name, row.default_value),
          record);
      }
    }
  }

  // Load on a node that cannot run with a refused setting: the refusal is thrown as the
  // parameter layer's value exception.
  template<class Node>
  void LoadOrThrow(Node & node, Record & record) const
  {
    const std::string refusal = Load(node, record);
    if (!refusal.empty()) {
      throw rclcpp::exceptions::InvalidParameterValueException(refusal);
    }
  }

  // The check of a peer's set (and of a declaration, with the node's on-set callback): a value
  // its row refuses, or a pair left out of order, refuses the whole set with one line.
  template<class Node>
  rcl_interfaces::msg::SetParametersResult CheckSet(
    Node & node, const std::vector<rclcpp::Parameter> & parameters) const
  {
    rcl_interfaces::msg::SetParametersResult result;
    result.successful = true;
    const Row * refused = nullptr;
    for (const rclcpp::Parameter & parameter : parameters) {
      const Row * row = Find(parameter.get_name());
      if (row) {
        result.reason =
          RefusalOn(node, *row, parameter.get_name(), parameter.get_parameter_value());
      }
      if (!result.reason.empty()) {
        refused = row;
        break;
      }
    }
    if (result.reason.empty()) {
      result.reason = OrderRefusal(node, parameters);
    }
    if (!result.reason.empty()) {
      Log(node, refused ? *refused : Row(), result.reason, ", refused");
      result.successful = false;
    }
    return result;
  }

  // The check of a peer's set on a node that keeps its settings from its start and reads only
  // the live ones again: a set of any other is refused, as nothing would take it. Declarations
  // (of a setting read on first use, of a family) are no sets: they are checked as CheckSet does.
  // `named`: the row of a setting whose name the node makes from other settings (a motor's
  // threshold), for a name no row finds; none for any other name.
  template<class Node>
  rcl_interfaces::msg::SetParametersResult CheckSetWhileRunning(
    Node & node, const std::vector<rclcpp::Parameter> & parameters,
    const std::function<const Row *(const std::string &)> & named = {}) const
  {
    for (const rclcpp::Parameter & parameter : parameters) {
      const Row * row = Find(parameter.get_name());
      if (!row && named) {
        row = named(parameter.get_name());
      }
      if (row && !row->live && node.has_parameter(parameter.get_name())) {
        rcl_interfaces::msg::SetParametersResult result;
        result.successful = false;
        result.reason = "parameter " + parameter.get_name() +
          " is read only at the start: the running node would not take a set";
        Log(node, *row, result.reason, ", refused");
        return result;
      }
    }
    return CheckSet(node, parameters);
  }

  // A live setting as it stands on `node` now; asking for one the running node does not read
  // again is a programming error.
  template<class T, class Node>
  rclcpp::Parameter Live(
    Node & node, T Record::* member, const std::string & prefix = std::string()) const
  {
    const Row & row = Of(member);
    if (!row.live) {
      throw std::logic_error("setting " + row.name + " is not read while the node runs");
    }
    return DeclareAs(node, prefix + row.name, row);
  }

private:
  // A check of a value of `node`'s: a topic name as the node resolves it, then the row.
  template<class Node>
  static std::string RefusalOn(
    Node & node, const Row & row, const std::string & name, const rclcpp::ParameterValue & value)
  {
    if (row.type == SettingType::kTopic &&
      value.get_type() == rclcpp::ParameterType::PARAMETER_STRING)
    {
      std::string refusal = TopicNameRefusal(node, name, value.get<std::string>());
      if (!refusal.empty()) {
        return refusal;
      }
    }
    return SettingRefusal(row, name, value);
  }

  template<class Node>
  void DeclareWithDefault(Node & node, const std::string & name, const Row & row) const
  {
    rcl_interfaces::msg::ParameterDescriptor descriptor;
    if (row.described && row.integers) {
      rcl_interfaces::msg::IntegerRange range;
      range.from_value = row.integers->least;
      range.to_value = row.integers->most;
      descriptor.integer_range.push_back(range);
    }
    try {
      node.declare_parameter(name, row.default_value, descriptor);
    } catch (const rclcpp::exceptions::InvalidParameterTypeException &) {
      throw;
    } catch (const rclcpp::exceptions::InvalidParameterValueException &) {
      if (row.described && row.integers) {
        LogIntSettingOutOfRange(node.get_logger(), row.error_code ? row.error_code : error_code_,
          name, *row.integers);
      }
      throw;
    } catch (const rclcpp::ParameterTypeException & error) {
      throw rclcpp::exceptions::InvalidParameterTypeException(name, error.what());
    }
  }

  template<class Node>
  void Log(Node & node, const Row & row, const std::string & text, const char * end) const
  {
    RCLCPP_ERROR(node.get_logger(), "ErrorCode: %d, %s%s",
      row.error_code ? row.error_code : error_code_, text.c_str(), end);
  }

  // The value a set leaves an integer setting at: the last one given for it in the set, else the
  // node's own once it is declared.
  template<class Node>
  static std::optional<int64_t> IntAfterSet(
    Node & node, const std::vector<rclcpp::Parameter> & parameters, const std::string & name)
  {
    for (auto it = parameters.rbegin(); it != parameters.rend(); ++it) {
      if (it->get_name() == name) {
        if (it->get_type() != rclcpp::ParameterType::PARAMETER_INTEGER) {
          return std::nullopt;
        }
        return it->as_int();
      }
    }
    if (!node.has_parameter(name)) {
      return std::nullopt;  // declared later: its own declaration is checked against this one
    }
    const rclcpp::Parameter current = node.get_parameter(name);
    if (current.get_type() != rclcpp::ParameterType::PARAMETER_INTEGER) {
      return std::nullopt;
    }
    return current.as_int();
  }

  static bool Sets(const std::vector<rclcpp::Parameter> & parameters, const std::string & name)
  {
    return std::any_of(parameters.begin(), parameters.end(),
             [&name](const rclcpp::Parameter & parameter) {return parameter.get_name() == name;});
  }

  // Why a set that would break the order of two settings is refused, or empty. The line names
  // the setting the set gives (the later one declared at the start).
  template<class Node>
  std::string OrderRefusal(Node & node, const std::vector<rclcpp::Parameter> & parameters) const
  {
    for (const SettingOrder<Record> & order : orders_) {
      const std::string & lower_name = NameOf(order.lower);
      const std::string & upper_name = NameOf(order.upper);
      const bool sets_upper = Sets(parameters, upper_name);
      if (!sets_upper && !Sets(parameters, lower_name)) {
        continue;
      }
      const std::optional<int64_t> lower = IntAfterSet(node, parameters, lower_name);
      const std::optional<int64_t> upper = IntAfterSet(node, parameters, upper_name);
      if (!lower || !upper || *lower < *upper) {
        continue;
      }
      if (sets_upper) {
        return "parameter " + upper_name + " is " + std::to_string(*upper) + ", not above " +
               lower_name + " " + std::to_string(*lower) + ": " + order.why;
      }
      return "parameter " + lower_name + " is " + std::to_string(*lower) + ", not below " +
             upper_name + " " + std::to_string(*upper) + ": " + order.why;
    }
    return std::string();
  }

  static int32_t WordOf(const rclcpp::Logger & logger, const Row & row, const std::string & text)
  {
    for (const auto & [word, number] : row.words->words) {
      if (word == text) {
        return number;
      }
    }
    std::string known;
    for (const auto & entry : row.words->words) {
      known += (known.empty() ? "" : ", ") + entry.first;
    }
    RCLCPP_ERROR(logger,
      "ErrorCode: %d, parameter %s has unknown %s \"%s\" (%s); it is stored as %d",
      row.words->error_code, row.name.c_str(), row.words->what, text.c_str(), known.c_str(),
      static_cast<int>(row.words->unknown));
    return row.words->unknown;
  }

  // Keeps a checked value in the row's member, in the member's form.
  static void Keep(
    const rclcpp::Logger & logger, const Row & row, const rclcpp::Parameter & value,
    Record & record)
  {
    if (value.get_type() == rclcpp::ParameterType::PARAMETER_NOT_SET &&
      !std::holds_alternative<std::monostate>(row.member))
    {
      throw rclcpp::exceptions::ParameterUninitializedException(row.name);
    }
    std::visit([&](auto member) {
        using Member = decltype(member);
        if constexpr (std::is_same_v<Member, std::monostate>) {
          return;
        } else if constexpr (std::is_same_v<Member, bool Record::*>) {
          record.*member = row.type == SettingType::kIntFlag ? value.as_int() != 0 :
          value.as_bool();
        } else if constexpr (std::is_same_v<Member, int32_t Record::*>) {
          record.*member = row.type == SettingType::kWord ?
          WordOf(logger, row, value.as_string()) : static_cast<int32_t>(value.as_int());
        } else if constexpr (std::is_same_v<Member, int64_t Record::*>) {
          record.*member = value.as_int();
        } else if constexpr (std::is_same_v<Member, float Record::*>) {
          record.*member = static_cast<float>(value.as_double());
        } else if constexpr (std::is_same_v<Member, double Record::*>) {
          record.*member = value.as_double();
        } else if constexpr (std::is_same_v<Member, std::string Record::*>) {
          record.*member = value.as_string();
        } else if constexpr (std::is_same_v<Member, std::vector<int32_t> Record::*>) {
          const std::vector<int64_t> & numbers = value.as_integer_array();
          record.*member = std::vector<int32_t>(numbers.begin(), numbers.end());
        } else if constexpr (std::is_same_v<Member, std::vector<int64_t> Record::*>) {
          record.*member = value.as_integer_array();
        } else if constexpr (std::is_same_v<Member, std::set<int64_t> Record::*>) {
          const std::vector<int64_t> & numbers = value.as_integer_array();
          record.*member = std::set<int64_t>(numbers.begin(), numbers.end());
        } else {
          record.*member = value.as_string_array();
        }
      }, row.member);
  }

  int error_code_;
  std::vector<Row> rows_;
  std::vector<SettingOrder<Record>> orders_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_SETTING_TABLE_H
