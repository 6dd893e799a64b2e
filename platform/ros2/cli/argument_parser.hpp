#ifndef ROS2_CLI__ARGUMENT_PARSER_HPP_
#define ROS2_CLI__ARGUMENT_PARSER_HPP_

// Command-line arguments read as ROS 2's command-line tools read theirs (Python's argparse):
// options anywhere among the positionals, "--name=value", "-tVALUE", unique prefixes of long
// options, "--" ending the options, and on a bad value, a missing positional or an unknown option
// the usage and one error line on standard error with exit status 2. "-h"/"--help" prints the
// usage and the options and exits 0.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ros2_cli
{

// What an option's value must be; the names are those argparse shows in its error lines.
enum class ValueKind
{
  kString,
  kInt,             // "int"
  kFloat,           // "float"
  kNonNegativeInt,  // "nonnegative_int"
  kPositiveFloat,   // "positive_float"
  kUnsignedInt,     // "value must be non-negative integer"
};

// Python's int() and float() of a command-line word: surrounding blanks allowed, "_" between
// digits, "inf" and "nan" for floats, nothing else.
std::optional<int64_t> ParsePythonInt(const std::string & text);
std::optional<double> ParsePythonFloat(const std::string & text);

class Arguments
{
public:
  // Whether an option was given (a flag, or an option with a value).
  bool Has(const std::string & dest) const {return values_.count(dest) > 0;}
  // The value given, else `fallback`.
  std::string Text(const std::string & dest, const std::string & fallback = "") const;
  int64_t Int(const std::string & dest, int64_t fallback) const;
  double Float(const std::string & dest, double fallback) const;
  // Every value of an option that may be given more than once, in order.
  std::vector<std::string> All(const std::string & dest) const;

private:
  friend class ArgumentParser;
  std::map<std::string, std::vector<std::string>> values_;
};

class ArgumentParser
{
public:
  // `prog` as usage lines show it: "ros2 topic pub".
  ArgumentParser(std::string prog, std::string description);

  // `names` as argparse lists them ("-t", "--times"); the result key is the first long name
  // without dashes, "-" turned to "_" ("times").
  ArgumentParser & Flag(const std::vector<std::string> & names, const std::string & help);
  ArgumentParser & Option(
    const std::vector<std::string> & names, ValueKind kind, const std::string & metavar,
    const std::string & help, const std::vector<std::string> & choices = {});
  // One or more values, every word up to the next option ("--param-prefixes a b").
  ArgumentParser & Repeated(
    const std::vector<std::string> & names, const std::string & metavar, const std::string & help);
  // A required positional, or an optional one ("[values]"); the result key is `name`.
  ArgumentParser & Positional(
    const std::string & name, const std::string & help, bool optional = false);
  // The options named here exclude each other ("-1 | -t TIMES").
  ArgumentParser & Exclusive(const std::vector<std::string> & dests);

  // On success the arguments; otherwise nothing, with `exit_status` 2 after the usage and the
  // error were printed, or 0 after the help was.
  std::optional<Arguments> Parse(const std::vector<std::string> & args, int & exit_status) const;

  std::string Usage() const;
  // Prints the usage and "<prog>: error: <message>" to standard error; returns 2.
  int Error(const std::string & message) const;

private:
  struct OptionEntry
  {
    std::vector<std::string> names;
    std::string dest;
    bool takes_value = false;
    bool repeated = false;
    ValueKind kind = ValueKind::kString;
    std::string metavar;
    std::string help;
    std::vector<std::string> choices;
    int exclusive_group = -1;
  };
  struct PositionalEntry
  {
    std::string name;
    std::string help;
    bool optional = false;
  };

  ArgumentParser & Add(OptionEntry entry);
  const OptionEntry * Find(const std::string & word, std::string & error) const;
  bool Check(const OptionEntry & entry, const std::string & value, std::string & error) const;
  std::string UsageOf(const OptionEntry & entry) const;
  std::string Help() const;

  std::string prog_;
  std::string description_;
  std::vector<OptionEntry> options_;
  std::vector<PositionalEntry> positionals_;
  int exclusive_groups_ = 0;
};

// "argument -t/--times: invalid nonnegative_int value: 'three'": the name argparse gives an
// option in its error lines.
std::string JoinNames(const std::vector<std::string> & names);

}  // namespace ros2_cli

#endif  // ROS2_CLI__ARGUMENT_PARSER_HPP_
