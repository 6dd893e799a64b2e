// The shape of the library's public introductory examples, built unchanged against the stand-in.
#include <gtest/gtest.h>

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/loggers/bt_cout_logger.h"

#include <sstream>

using namespace BT;

namespace
{

std::ostringstream g_said;

class SaySomething : public SyncActionNode
{
public:
  SaySomething(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  static PortsList providedPorts() {return {InputPort<std::string>("message")};}

  NodeStatus tick() override
  {
    Optional<std::string> msg = getInput<std::string>("message");
    if (!msg) {
      throw BT::RuntimeError("missing required input [message]: ", msg.error());
    }
    g_said << msg.value() << ";";
    return NodeStatus::SUCCESS;
  }
};

class ThinkWhatToSay : public SyncActionNode
{
public:
  ThinkWhatToSay(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  static PortsList providedPorts() {return {OutputPort<std::string>("text")};}

  NodeStatus tick() override
  {
    setOutput("text", "The answer is 42");
    return NodeStatus::SUCCESS;
  }
};

struct Position2D
{
  double x;
  double y;
};

}  // namespace

namespace BT
{
template <> inline Position2D convertFromString(StringView str)
{
  auto parts = splitString(str, ';');
  if (parts.size() != 2) {
    throw RuntimeError("invalid input)");
  }
  Position2D output;
  output.x = convertFromString<double>(parts[0]);
  output.y = convertFromString<double>(parts[1]);
  return output;
}
}  // namespace BT

namespace
{

class MoveBaseAction : public StatefulActionNode
{
public:
  MoveBaseAction(const std::string & name, const NodeConfiguration & config)
  : StatefulActionNode(name, config) {}

  static PortsList providedPorts() {return {InputPort<Position2D>("goal")};}

  NodeStatus onStart() override
  {
    if (!getInput<Position2D>("goal", goal_)) {
      throw RuntimeError("missing required input [goal]");
    }
    steps_ = 0;
    return NodeStatus::RUNNING;
  }
  NodeStatus onRunning() override {return ++steps_ < 3 ? NodeStatus::RUNNING : NodeStatus::SUCCESS;}
  void onHalted() override {}

  Position2D goal_{};

private:
  int steps_ = 0;
};

NodeStatus CheckBattery() {return NodeStatus::SUCCESS;}

const char * xml_text = R"(
 <root main_tree_to_execute = "MainTree" >
     <BehaviorTree ID="MainTree">
        <Sequence name="root_sequence">
            <CheckBattery   name="battery_ok"/>
            <SaySomething   message="hello" />
            <ThinkWhatToSay text="{the_answer}"/>
            <SaySomething   message="{the_answer}" />
            <ReactiveSequence>
                <CheckBattery/>
                <MoveBase goal="1;2"/>
            </ReactiveSequence>
        </Sequence>
     </BehaviorTree>
 </root>
 )";

TEST(ExampleProgram, FirstTreeWithPortsAndStatefulAction)
{
  BehaviorTreeFactory factory;
  factory.registerSimpleCondition("CheckBattery", std::bind(CheckBattery));
  factory.registerNodeType<SaySomething>("SaySomething");
  factory.registerNodeType<ThinkWhatToSay>("ThinkWhatToSay");
  factory.registerNodeType<MoveBaseAction>("MoveBase");
  auto tree = factory.createTreeFromText(xml_text);
  StdCoutLogger logger_cout(tree);
  std::ostringstream printed;
  printTreeRecursively(tree.rootNode(), printed);
  EXPECT_NE(printed.str().find("battery_ok"), std::string::npos);

  NodeStatus status = NodeStatus::RUNNING;
  int ticks = 0;
  while (status == NodeStatus::RUNNING && ticks < 10) {
    status = tree.tickRoot();
    tree.sleep(std::chrono::milliseconds(1));
    ticks++;
  }
  EXPECT_EQ(status, NodeStatus::SUCCESS);
  EXPECT_EQ(ticks, 4);  // onStart, then three onRunning
  EXPECT_EQ(g_said.str(), "hello;The answer is 42;");
}

}  // namespace
