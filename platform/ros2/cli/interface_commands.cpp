// `ros2 interface show`: an interface's definition with its nested types expanded below their
// fields, indented by tabs, as ROS 2 Humble's tool prints it. The definitions are the interface
// files the tool was built from.

#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "./command.hpp"

namespace ros2_cli
{

const std::map<std::string, std::string> & InterfaceDefinitions();

namespace
{

const std::set<std::string> kPrimitives{
  "bool", "byte", "char", "float32", "float64", "int8", "uint8", "int16", "uint16", "int32",
  "uint32", "int64", "uint64", "string", "wstring"};

// The line without its comment; a '#' inside quotes is text.
std::string WithoutComment(const std::string & line)
{
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, line.find_last_not_of(" \t", i == 0 ? 0 : i - 1) + (i == 0 ? 0 : 1));
    }
  }
  return line;
}

// "pkg/msg/Name" of a field's type when it is a message, else empty.
std::string NestedType(const std::string & line, const std::string & package)
{
  const std::string text = WithoutComment(line);
  std::istringstream words(text);
  std::string type;
  std::string name;
  if (!(words >> type >> name) || name.find('=') != std::string::npos) {
    return "";  // blank, comment or constant
  }
  type = type.substr(0, type.find('['));
  type = type.substr(0, type.find("<="));
  if (kPrimitives.count(type)) {
    return "";
  }
  const auto slash = type.find('/');
  if (slash == std::string::npos) {
    const std::string local = package + "/msg/" + type;
    return InterfaceDefinitions().count(local) || type != "Header" ? local : "std_msgs/msg/Header";
  }
  return type.substr(0, slash) + "/msg/" + type.substr(slash + 1);
}

bool Show(const std::string & name, bool all_comments, bool no_comments, int depth)
{
  const auto & definitions = InterfaceDefinitions();
  auto it = definitions.find(name);
  if (it == definitions.end()) {
    return false;
  }
  const std::string package = name.substr(0, name.find('/'));
  std::istringstream lines(it->second);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find_last_not_of(" \t\r") + 1);
    std::string text = line;
    if (!all_comments && (depth > 0 || no_comments) && line != "---") {
      text = WithoutComment(line);
      if (text.find_first_not_of(" \t") == std::string::npos) {
        continue;  // comment or blank line
      }
    }
    std::cout << std::string(static_cast<size_t>(depth), '\t') << text << "\n";
    const std::string nested = line == "---" ? "" : NestedType(line, package);
    if (!nested.empty() && !Show(nested, all_comments, no_comments, depth + 1)) {
      std::cerr << "Could not find the interface '" << nested << "'" << std::endl;
    }
  }
  return true;
}

void ShowArguments(ArgumentParser & parser)
{
  parser.Positional("type", "Show an interface definition (e.g. \"example_interfaces/msg/String\")")
  .Flag({"--all-comments"}, "Show all comments, including for nested interface definitions")
  .Flag({"--no-comments"}, "Show no comments or whitespace");
}

int ShowVerb(const Arguments & args, Context &)
{
  const std::string name = args.Text("type");
  size_t parts = 1;
  for (char c : name) {
    parts += c == '/';
  }
  if (parts != 3) {
    std::cerr << "Invalid name '" << name << "'. Expected three parts separated by '/'" <<
      std::endl;
    return 1;
  }
  if (!Show(name, args.Has("all_comments"), args.Has("no_comments"), 0)) {
    std::cerr << "Could not find the interface '" << name << "'" << std::endl;
    return 1;
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

std::vector<Verb> InterfaceVerbs()
{
  return {{"interface", "show", "Output the interface definition", ShowArguments, ShowVerb}};
}

}  // namespace ros2_cli
