// Refusals of the XML loader: every message names the line of the fault.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <cstdio>
#include <fstream>
#include <string>

// Node registration as a node file of the library writes it, linked in statically.
BT_REGISTER_NODES(factory)
{
  factory.registerSimpleAction("Greet", [](BT::TreeNode &) {return BT::NodeStatus::SUCCESS;});
}

namespace
{

struct Refusal
{
  std::string title;
  std::string xml;
  std::string expected;  // part of the message
};

void PrintTo(const Refusal & refusal, std::ostream * os) {*os << refusal.title;}

class XmlRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(XmlRefusal, NamesTheFaultAndItsLine)
{
  BT::BehaviorTreeFactory factory;
  factory.registerSimpleCondition("Ok", [](BT::TreeNode &) {return BT::NodeStatus::SUCCESS;},
    {BT::InputPort<int>("value")});
  try {
    factory.createTreeFromText(GetParam().xml);
    FAIL() << "accepted";
  } catch (const BT::RuntimeError & error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().expected), std::string::npos)
      << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Loader, XmlRefusal, ::testing::Values(
  Refusal{"Malformed", "<root main_tree_to_execute=\"T\">\n<BehaviorTree ID=\"T\">\n"
    "<Sequence>\n<Ok/>\n</BehaviorTree>\n</root>", "line 3"},
  Refusal{"UnknownId", "<root main_tree_to_execute=\"T\">\n<BehaviorTree ID=\"T\">\n"
    "<Sequence>\n<Ok/>\n<Nope/>\n</Sequence>\n</BehaviorTree>\n</root>",
    "line 5: -> Node not recognized: Nope"},
  Refusal{"UnknownPort", "<root main_tree_to_execute=\"T\">\n<BehaviorTree ID=\"T\">\n"
    "<Ok valeu=\"1\"/>\n</BehaviorTree>\n</root>", "line 3"},
  Refusal{"DecoratorWithTwoChildren", "<root main_tree_to_execute=\"T\">\n"
    "<BehaviorTree ID=\"T\">\n<Inverter>\n<Ok/>\n<Ok/>\n</Inverter>\n</BehaviorTree>\n</root>",
    "line 3"},
  Refusal{"LeafWithChild", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">\n"
    "<Ok><Ok/></Ok></BehaviorTree></root>", "line 2"},
  Refusal{"NoRoot", "<tree/>", "<root>"},
  Refusal{"UnknownMainTree", "<root main_tree_to_execute=\"X\"><BehaviorTree ID=\"T\"><Ok/>"
    "</BehaviorTree></root>", "[X] is not defined"},
  Refusal{"UnknownSubtree", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">\n"
    "<SubTree ID=\"Other\"/></BehaviorTree></root>", "line 2"},
  Refusal{"TwoTreesWithoutIdAndNoMain", "<root><BehaviorTree><Ok/></BehaviorTree>"
    "<BehaviorTree><Ok/></BehaviorTree></root>", "main_tree_to_execute"},
  Refusal{"SelfIncludingSubtree", "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">\n"
    "<SubTree ID=\"T\"/></BehaviorTree></root>", "includes itself"}
), [](const ::testing::TestParamInfo<Refusal> & info) {return info.param.title;});

TEST(XmlFile, MissingFileIsRefusedAndFileMessagesNameTheFile)
{
  BT::BehaviorTreeFactory factory;
  EXPECT_THROW(factory.createTreeFromFile("/nonexistent/tree.xml"), BT::RuntimeError);
  const std::string path = ::testing::TempDir() + "bad_tree.xml";
  std::ofstream(path) << "<root main_tree_to_execute=\"T\">\n<BehaviorTree ID=\"T\">\n"
    "<Missing/>\n</BehaviorTree>\n</root>\n";
  try {
    factory.createTreeFromFile(path);
    FAIL() << "accepted";
  } catch (const BT::RuntimeError & error) {
    const std::string what = error.what();
    EXPECT_NE(what.find(path), std::string::npos) << what;
    EXPECT_NE(what.find("line 3"), std::string::npos) << what;
  }
  std::remove(path.c_str());
}

TEST(Factory, DuplicateRegistrationIsRefused)
{
  BT::BehaviorTreeFactory factory;
  EXPECT_THROW(factory.registerSimpleAction("Sequence",
      [](BT::TreeNode &) {return BT::NodeStatus::SUCCESS;}), BT::BehaviorTreeException);
}

TEST(Factory, RegisteredTreesBuildByName)
{
  BT::BehaviorTreeFactory factory;
  factory.registerBehaviorTreeFromText(
    "<root><BehaviorTree ID=\"A\"><AlwaysSuccess/></BehaviorTree></root>");
  auto tree = factory.createTree("A");
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
  EXPECT_THROW(factory.createTree("B"), BT::RuntimeError);
}

TEST(Factory, TreeWithoutIdIsTheMainTreeWhenAlone)
{
  BT::BehaviorTreeFactory factory;
  auto tree =
    factory.createTreeFromText("<root><BehaviorTree><AlwaysFailure/></BehaviorTree></root>");
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::FAILURE);
}

TEST(Factory, RegisterNodesMacroDefinesTheRegistrationFunction)
{
  BT::BehaviorTreeFactory factory;
  BT_RegisterNodesFromPlugin(factory);
  auto tree = factory.createTreeFromText(
    "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\"><Greet/></BehaviorTree></root>");
  EXPECT_EQ(tree.tickRoot(), BT::NodeStatus::SUCCESS);
}

}  // namespace
