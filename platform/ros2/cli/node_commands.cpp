// `ros2 node list|info`: the nodes each participant announces on "ros_discovery_info", with
// the readers and writers it names for them.

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "./command.hpp"

namespace ros2_cli
{
namespace
{

std::vector<GraphNode> DiscoveredNodes(Context & context, const Arguments & args, bool hidden)
{
  std::vector<GraphNode> nodes;
  if (GraphView * graph = context.Graph()) {
    SleepWhileOk(context.SpinTime(args));
    nodes = graph->Nodes();
  }
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [hidden](const GraphNode & node) {
      return !hidden && IsHiddenName(node.name);
    }), nodes.end());
  return nodes;
}

void ListArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Flag({"-a", "--all"}, "Display all nodes even hidden ones")
  .Flag({"-c", "--count-nodes"}, "Only display the number of nodes discovered");
}

int List(const Arguments & args, Context & context)
{
  std::vector<std::string> names;
  for (const auto & node : DiscoveredNodes(context, args, args.Has("all"))) {
    names.push_back(node.FullName());
  }
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
    std::cerr << "WARNING: Be aware that are nodes in the graph that share an exact name, this "
      "can have unintended side effects." << std::endl;
  }
  if (args.Has("count_nodes")) {
    std::cout << names.size() << std::endl;
    return 0;
  }
  for (const auto & name : names) {
    std::cout << name << "\n";
  }
  std::cout << std::flush;
  return 0;
}

// One section of `node info`: "    /name: type" lines, or an empty line.
void PrintSection(const std::string & title, const NamesAndTypes & entries)
{
  std::cout << "  " << title << ":\n";
  if (entries.empty()) {
    std::cout << "\n";
  }
  for (const auto & [name, types] : entries) {
    std::cout << "    " << name << ": " << JoinTypes(types) << "\n";
  }
}

// The topics (or services, or actions) of a node's readers or writers.
NamesAndTypes NodeEntities(
  const GraphView & graph, const std::vector<Gid> & gids, bool services, bool include_hidden,
  const std::string & action_suffix = "")
{
  NamesAndTypes out;
  for (const auto & endpoint : graph.Endpoints()) {
    if (std::find(gids.begin(), gids.end(), endpoint.gid) == gids.end()) {
      continue;
    }
    std::string name;
    std::string type;
    if (!RosNameAndType(endpoint, services, name, type)) {
      continue;
    }
    if (!action_suffix.empty()) {
      // An action shows as its goal service: "/x/_action/send_goal" of "pkg/action/X_SendGoal".
      static const std::string kGoalService = "/_action/send_goal";
      const std::string kGoalType = "_SendGoal";
      if (name.size() <= kGoalService.size() ||
        name.compare(name.size() - kGoalService.size(), kGoalService.size(), kGoalService) != 0 ||
        type.size() <= kGoalType.size())
      {
        continue;
      }
      name.erase(name.size() - kGoalService.size());
      type.erase(type.size() - kGoalType.size());
    } else if (!include_hidden && IsHiddenName(name)) {
      continue;
    }
    auto & types = out[name];
    if (std::find(types.begin(), types.end(), type) == types.end()) {
      types.push_back(type);
    }
  }
  return out;
}

void InfoArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Positional("node_name", "Node name to request information")
  .Flag({"--include-hidden"}, "Display hidden topics, services, and actions as well");
}

int Info(const Arguments & args, Context & context)
{
  const std::string wanted = args.Text("node_name");
  const bool hidden = args.Has("include_hidden");
  std::vector<GraphNode> nodes;
  if (GraphView * graph = context.Graph()) {
    graph->WaitForNode(wanted, context.NamedNodeWait(args));
    nodes = graph->Nodes();
  }
  nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [hidden](const GraphNode & node) {
      return !hidden && IsHiddenName(node.name);
    }), nodes.end());
  const auto count = std::count_if(nodes.begin(), nodes.end(),
      [&wanted](const GraphNode & node) {return node.FullName() == wanted;});
  if (count > 1) {
    std::cerr << "There are " << count << " nodes in the graph with the exact name \"" << wanted <<
      "\". You are seeing information about only one of them." << std::endl;
  }
  if (count == 0) {
    std::cerr << "Unable to find node '" << wanted << "'" << std::endl;
    return 1;
  }
  const GraphNode & node = *std::find_if(nodes.begin(), nodes.end(),
      [&wanted](const GraphNode & candidate) {return candidate.FullName() == wanted;});
  const GraphView & graph = *context.Graph();
  std::cout << wanted << "\n";
  PrintSection("Subscribers", NodeEntities(graph, node.readers, false, hidden));
  PrintSection("Publishers", NodeEntities(graph, node.writers, false, hidden));
  PrintSection("Service Servers", NodeEntities(graph, node.readers, true, hidden));
  PrintSection("Service Clients", NodeEntities(graph, node.writers, true, hidden));
  PrintSection("Action Servers", NodeEntities(graph, node.readers, true, hidden, "action"));
  PrintSection("Action Clients", NodeEntities(graph, node.writers, true, hidden, "action"));
  std::cout << std::flush;
  return 0;
}

}  // namespace

std::vector<Verb> NodeVerbs()
{
  return {
    {"node", "info", "Output information about a node", InfoArguments, Info},
    {"node", "list", "Output a list of available nodes", ListArguments, List},
  };
}

}  // namespace ros2_cli
