// The `ros2` command for reaching a running controller from a shell, over the same DDS graph, with
// the commands, options and output of ROS 2 Humble's tool for the project's interface types:
//   ros2 topic list|info|type|echo|hz|pub     ros2 service list|type|call
//   ros2 node list|info                       ros2 param list|get|set|dump
//   ros2 action list|send_goal                ros2 interface show
// `ros2 <command> <verb> -h` shows a verb's options.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "./command.hpp"
#include "rclcpp/detail/dds_exit.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rcutils/logging.h"

namespace
{

std::vector<ros2_cli::Verb> AllVerbs()
{
  std::vector<ros2_cli::Verb> all;
  for (auto part : {ros2_cli::ActionVerbs(), ros2_cli::InterfaceVerbs(), ros2_cli::NodeVerbs(),
      ros2_cli::ParamVerbs(), ros2_cli::ServiceVerbs(), ros2_cli::TopicVerbs()})
  {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// argparse's answer to a word that is not one of the choices.
int InvalidChoice(const std::string & usage, const std::string & prog, const std::string & word,
  const std::vector<std::string> & choices)
{
  std::string listed;
  for (const auto & choice : choices) {
    listed += (listed.empty() ? "'" : ", '") + choice + "'";
  }
  std::cerr << usage << prog << ": error: argument Call `" << prog <<
    " <command> -h` for more detailed usage.: invalid choice: '" << word << "' (choose from " <<
    listed << ")" << std::endl;
  return 2;
}

// `ros2` or `ros2 <command>` alone, or with -h: what there is to call.
int Overview(const std::vector<ros2_cli::Verb> & verbs, const std::string & command)
{
  std::cout << "usage: ros2 " << (command.empty() ? "" : command + " ") <<
    "[-h] Call `ros2 " << (command.empty() ? "" : command + " ") <<
    "<command> -h` for more detailed usage. ...\n\nCommands:\n";
  std::string last;
  for (const auto & verb : verbs) {
    if (command.empty() && verb.command != last) {
      std::cout << "  " << verb.command << "\n";
    } else if (verb.command == command) {
      std::cout << "  " << verb.name << std::string(verb.name.size() < 10 ? 10 - verb.name.size() : 1, ' ') <<
        verb.description << "\n";
    }
    last = verb.command;
  }
  std::cout << std::flush;
  return 0;
}

int Run(const std::vector<std::string> & args, ros2_cli::Context & context)
{
  const auto verbs = AllVerbs();
  std::vector<std::string> commands;
  for (const auto & verb : verbs) {
    if (commands.empty() || commands.back() != verb.command) {
      commands.push_back(verb.command);
    }
  }
  if (args.empty() || args[0] == "-h" || args[0] == "--help") {
    return Overview(verbs, "");
  }
  const std::string & command = args[0];
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) {
    return InvalidChoice("usage: ros2 [-h] Call `ros2 <command> -h` for more detailed usage. ...\n",
             "ros2", command, commands);
  }
  if (args.size() < 2 || args[1] == "-h" || args[1] == "--help") {
    return Overview(verbs, command);
  }
  std::vector<std::string> names;
  for (const auto & verb : verbs) {
    if (verb.command == command) {
      names.push_back(verb.name);
      if (verb.name == args[1]) {
        return ros2_cli::RunVerb(verb, std::vector<std::string>(args.begin() + 2, args.end()),
                 context);
      }
    }
  }
  return InvalidChoice(
    "usage: ros2 " + command + " [-h] Call `ros2 " + command +
    " <command> -h` for more detailed usage. ...\n", "ros2 " + command, args[1], names);
}

}  // namespace

int main(int argc, char ** argv)
{
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Ctrl-C shuts the context down, which ends every wait of a command. A ROS_DOMAIN_ID that is
  // no domain number ends the tool before it joins any domain, as rcl's init refuses it.
  try {
    rclcpp::init(1, argv);
  } catch (const std::exception & error) {
    std::cerr << error.what() << std::endl;
    return 1;
  }
  // The tool's own notes ("signal_handler(signum=2)") are no output of a command.
  rcutils_logging_set_logger_level("rclcpp", RCUTILS_LOG_SEVERITY_WARN);
  int status = 0;
  {
    ros2_cli::Context context;
    status = Run(args, context);
  }
  rclcpp::shutdown();
  // Its shared-memory ports stay usable for the next process that takes their number.
  rclcpp::detail::CloseDdsParticipantBeforeExit();
  std::fflush(stdout);
  std::fflush(stderr);
  // Skip static destructors: the DDS participant's threads may still be running.
  std::_Exit(status);
}
