// The shape of the library's runtime-ports example: nodes without providedPorts() whose ports the
// program gives when it registers them.
#include <gtest/gtest.h>

#include "behaviortree_cpp_v3/bt_factory.h"

#include <sstream>
#include <string>

using namespace BT;

namespace runtime_ports_example
{
namespace
{

// Gives nodes their port lists at registration instead of through a static method, then runs a
// tree where one node writes a text to the blackboard and the other reads it. What is read gets
// appended to this stream, which the test empties first and compares after the tick.
std::ostringstream g_heard;

const char * xml_text = R"(
 <root main_tree_to_execute = "MainTree" >
     <BehaviorTree ID="MainTree">
        <Sequence name="root">
            <ThinkRuntimePort   text="{the_answer}"/>
            <SayRuntimePort     message="{the_answer}" />
            <SayRuntimePort     message="spoken literally" />
        </Sequence>
     </BehaviorTree>
 </root>
 )";

class ThinkRuntimePort : public BT::SyncActionNode
{
public:
  ThinkRuntimePort(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}

  BT::NodeStatus tick() override
  {
    setOutput("text", "The answer is 42");
    return NodeStatus::SUCCESS;
  }
};

class SayRuntimePort : public BT::SyncActionNode
{
public:
  SayRuntimePort(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}

  BT::NodeStatus tick() override
  {
    // The same call serves both uses in the XML: a name in braces is looked up on the blackboard,
    // other text is taken literally.
    auto msg = getInput<std::string>("message");
    if (!msg) {
      throw BT::RuntimeError("missing required input [message]: ", msg.error());
    }
    g_heard << msg.value() << ";";
    return NodeStatus::SUCCESS;
  }
};

TEST(ExampleProgram, PortsGivenAtRunTime)
{
  g_heard.str("");
  BehaviorTreeFactory factory;

  // The long way: a manifest with the ports and a builder.
  PortsList think_ports = {BT::OutputPort<std::string>("text")};
  // The manifest tells the factory the name, kind and ports of the node; the builder creates it.
  factory.registerBuilder(CreateManifest<ThinkRuntimePort>("ThinkRuntimePort", think_ports),
    CreateBuilder<ThinkRuntimePort>());

  // The short way.
  PortsList say_ports = {BT::InputPort<std::string>("message")};
  // Passing the list as an argument builds the manifest and the builder in one step.
  factory.registerNodeType<SayRuntimePort>("SayRuntimePort", say_ports);

  auto tree = factory.createTreeFromText(xml_text);
  EXPECT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
  EXPECT_EQ(g_heard.str(), "The answer is 42;spoken literally;");
  // The ports given at run time must end up in the manifest, since that is what the XML is checked
  // against.
  EXPECT_EQ(factory.manifests().at("SayRuntimePort").ports.count("message"), 1u);
  EXPECT_EQ(factory.manifests().at("SayRuntimePort").type, NodeType::ACTION);
}

// The node is registered with message alone, so the attribute text is refused while the tree is
// being created, before any tick.
TEST(ExampleProgram, PortsGivenAtRunTimeRefuseAnUnknownPort)
{
  BehaviorTreeFactory factory;
  factory.registerNodeType<SayRuntimePort>("SayRuntimePort",
    PortsList{BT::InputPort<std::string>("message")});
  EXPECT_THROW(factory.createTreeFromText(
      R"(<root><BehaviorTree><SayRuntimePort text="x"/></BehaviorTree></root>)"),
    BT::RuntimeError);
}

}  // namespace
}  // namespace runtime_ports_example
