// `ros2 action list|send_goal`, as ROS 2 Humble's tool offers them.

#include <iostream>
#include <string>
#include <vector>

#include "./command.hpp"
#include "./message_text.hpp"
#include "./type_registry.hpp"

namespace ros2_cli
{
namespace
{

void ListArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Flag({"-t", "--show-types"}, "Additionally show the action type")
  .Flag({"-c", "--count-actions"}, "Only display the number of actions discovered");
}

int List(const Arguments & args, Context & context)
{
  NamesAndTypes actions;
  if (GraphView * graph = context.Graph()) {
    SleepWhileOk(context.SpinTime(args));
    actions = graph->Actions();
  }
  PrintNamesAndTypes(actions, args.Has("show_types"), args.Has("count_actions"));
  return 0;
}

void SendGoalArguments(ArgumentParser & parser)
{
  parser.Positional("action_name", "Name of the ROS action (e.g. '/fibonacci')")
  .Positional("action_type", "Type of the ROS action (e.g. 'example_interfaces/action/Fibonacci')")
  .Positional("goal", "Goal request values in YAML format (e.g. '{order: 10}')")
  .Flag({"-f", "--feedback"}, "Echo feedback messages for the goal");
}

int SendGoal(const Arguments & args, Context & context)
{
  const ActionType * type = FindActionType(args.Text("action_type"));
  if (!type) {
    std::cerr << "The passed action type is invalid" << std::endl;
    return 1;
  }
  YAML::Node values;
  if (!ParseYamlArgument(args.Text("goal"), values)) {
    return 1;
  }
  GoalReporter report;
  report.sending = [](const Value & goal) {
      std::cout << "Sending goal:\n     " << ToYaml(goal) << std::endl;
    };
  report.accepted = [](const std::string & id) {
      std::cout << "Goal accepted with ID: " << id << "\n" << std::endl;
    };
  if (args.Has("feedback")) {
    report.feedback = [](const Value & feedback) {
        std::cout << "Feedback:\n    " << ToYaml(feedback) << std::endl;
      };
  }
  report.canceling = [] {std::cout << "Canceling goal..." << std::endl;};
  std::cout << "Waiting for an action server to become available..." << std::endl;
  std::string error;
  const auto outcome = type->send_goal(
    context.Node(), AbsoluteName(args.Text("action_name")), values, report, error);
  if (!outcome) {
    std::cerr << "Failed to populate message fields: " << error << std::endl;
    return 1;
  }
  if (outcome->interrupted) {
    return 0;
  }
  if (!outcome->accepted) {
    std::cout << "Goal was rejected." << std::endl;
    return 0;
  }
  std::cout << "Result:\n    " << (outcome->result ? ToYaml(*outcome->result) : "") << std::endl;
  std::cout << "Goal finished with status: " << outcome->status << std::endl;
  return 0;
}

}  // namespace

std::vector<Verb> ActionVerbs()
{
  return {
    {"action", "list", "Output a list of action names", ListArguments, List},
    {"action", "send_goal", "Send an action goal", SendGoalArguments, SendGoal},
  };
}

}  // namespace ros2_cli
