// `ros2 service list|type|call`, as ROS 2 Humble's tool offers them.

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

using namespace std::chrono_literals;

NamesAndTypes DiscoveredServices(Context & context, const Arguments & args, bool include_hidden)
{
  NamesAndTypes services;
  if (GraphView * graph = context.Graph()) {
    SleepWhileOk(context.SpinTime(args));
    services = graph->Services();
  }
  for (auto it = services.begin(); it != services.end(); ) {
    it = !include_hidden && IsHiddenName(it->first) ? services.erase(it) : std::next(it);
  }
  return services;
}

void ListArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Flag({"-t", "--show-types"}, "Additionally show the service type")
  .Flag({"-c", "--count-services"}, "Only display the number of services discovered")
  .Flag({"--include-hidden-services"}, "Consider hidden services as well");
}

int List(const Arguments & args, Context & context)
{
  PrintNamesAndTypes(DiscoveredServices(context, args, args.Has("include_hidden_services")),
    args.Has("show_types"), args.Has("count_services"));
  return 0;
}

void TypeArguments(ArgumentParser & parser)
{
  AddDiscoveryArguments(parser);
  parser.Positional("service_name", "Name of the ROS service to get type (e.g. '/add_two_ints')")
  .Flag({"--include-hidden-services"}, "Consider hidden services as well");
}

int Type(const Arguments & args, Context & context)
{
  GraphView * graph = context.Graph();
  if (!graph) {
    return 1;
  }
  const std::string service = AbsoluteName(args.Text("service_name"));
  graph->WaitSettled(
    [&service](const GraphView & view) {
      return view.Services().count(service) > 0 || !rclcpp::ok();
    }, context.SpinTime(args));
  const auto services = graph->Services();
  auto it = services.find(service);
  if (it == services.end()) {
    return 1;
  }
  for (const auto & type : it->second) {
    std::cout << type << "\n";
  }
  std::cout << std::flush;
  return 0;
}

void CallArguments(ArgumentParser & parser)
{
  parser.Positional("service_name", "Name of the ROS service to call to (e.g. '/add_two_ints')")
  .Positional("service_type", "Type of the ROS service (e.g. 'std_srvs/srv/Empty')")
  .Positional("values",
    "Values to fill the service request with in YAML format (e.g. '{a: 1, b: 2}'), otherwise the "
    "service request will be published with default values", true)
  .Option({"-r", "--rate"}, ValueKind::kFloat, "N", "Repeat the call at a specific rate in Hz");
}

int Call(const Arguments & args, Context & context)
{
  if (args.Has("rate") && args.Float("rate", 0) <= 0) {
    std::cerr << "rate must be greater than zero" << std::endl;
    return 1;
  }
  const ServiceType * type = FindServiceType(args.Text("service_type"));
  if (!type) {
    std::cerr << "The passed service type is invalid" << std::endl;
    return 1;
  }
  YAML::Node values;
  if (!ParseYamlArgument(args.Text("values", "{}"), values)) {
    return 1;
  }
  std::string error;
  auto caller = type->make_caller(
    context.Node(), AbsoluteName(args.Text("service_name")), values, error);
  if (!caller) {
    std::cerr << "Failed to populate field: " << error << std::endl;
    return 1;
  }
  if (!caller->ServiceIsReady()) {
    std::cout << "waiting for service to become available..." << std::endl;
    while (!caller->WaitForService(100ms)) {
      if (!rclcpp::ok()) {
        return 0;
      }
    }
  }
  const std::string request = PythonRepr(caller->Request());
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
    std::chrono::duration<double>(1.0 / args.Float("rate", 1.0)));
  while (true) {
    const auto started = std::chrono::steady_clock::now();
    std::cout << "requester: making request: " << request << "\n" << std::endl;
    const auto response = caller->Call();
    if (!response) {
      return 0;  // Ctrl-C
    }
    std::cout << "response:\n" << PythonRepr(*response) << "\n" << std::endl;
    if (!args.Has("rate") || !SleepWhileOk(started + period - std::chrono::steady_clock::now())) {
      return 0;
    }
  }
}

}  // namespace

std::vector<Verb> ServiceVerbs()
{
  return {
    {"service", "call", "Call a service", CallArguments, Call},
    {"service", "list", "Output a list of available services", ListArguments, List},
    {"service", "type", "Output a service's type", TypeArguments, Type},
  };
}

}  // namespace ros2_cli
