// Tiny trees whose statuses and outputs are those the library's version 3 gives for them.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace v3_parity
{
namespace
{

using BT::NodeStatus;

// Writes 5 through an output port of type int.
class WriteInt : public BT::SyncActionNode
{
public:
  WriteInt(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::OutputPort<int>("out")};}
  BT::NodeStatus tick() override
  {
    return setOutput("out", 5) ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
  }
};

// Writes 5 through an output port of any type.
class WriteAnyInt : public BT::SyncActionNode
{
public:
  WriteAnyInt(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::OutputPort("out")};}
  BT::NodeStatus tick() override
  {
    return setOutput("out", 5) ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
  }
};

struct ParityCase
{
  std::string title;
  std::function<void(BT::Blackboard &)> before;  // what the program sets before the tree
  std::string body;                              // the main tree; <Child/> counts its ticks
  std::string others;                            // further <BehaviorTree> elements
  NodeStatus expected;
  int child_ticks;
  std::map<std::string, int> outputs;  // root blackboard entries after the tick
};

void PrintTo(const ParityCase & tc, std::ostream * os) {*os << tc.title;}

class SameAsV3 : public ::testing::TestWithParam<ParityCase> {};

TEST_P(SameAsV3, StatusAndOutputs)
{
  const ParityCase & tc = GetParam();
  BT::BehaviorTreeFactory factory;
  int ticks = 0;
  factory.registerSimpleAction("Child", [&ticks](BT::TreeNode &) {
      ticks++;
      return NodeStatus::SUCCESS;
    });
  factory.registerNodeType<WriteInt>("WriteInt");
  factory.registerNodeType<WriteAnyInt>("WriteAnyInt");
  auto blackboard = BT::Blackboard::create();
  tc.before(*blackboard);
  auto tree = factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
      "<BehaviorTree ID=\"Main\">" + tc.body + "</BehaviorTree>" + tc.others + "</root>",
      blackboard);
  EXPECT_EQ(tree.tickRoot(), tc.expected);
  EXPECT_EQ(ticks, tc.child_ticks);
  for (const auto & [key, value] : tc.outputs) {
    EXPECT_EQ(blackboard->get<int>(key), value) << key;
  }
}

void Nothing(BT::Blackboard &) {}

INSTANTIATE_TEST_SUITE_P(Trees, SameAsV3, ::testing::Values(
  ParityCase{"CheckDoubleSumWithinFloatEpsilon",
    [](BT::Blackboard & bb) {bb.set("d", 0.1 + 0.2);},
    R"(<BlackboardCheckDouble value_A="{d}" value_B="0.3"><Child/></BlackboardCheckDouble>)",
    "", NodeStatus::SUCCESS, 1, {}},
  ParityCase{"CheckDoubleOffByABillionth",
    [](BT::Blackboard & bb) {bb.set("d", 0.5 + 1e-9);},
    R"(<BlackboardCheckDouble value_A="{d}" value_B="0.5"><Child/></BlackboardCheckDouble>)",
    "", NodeStatus::SUCCESS, 1, {}},
  ParityCase{"CheckDoubleBeyondFloatEpsilon",
    [](BT::Blackboard & bb) {bb.set("d", 0.5 + 1e-4);},
    R"(<BlackboardCheckDouble value_A="{d}" value_B="0.5"><Child/></BlackboardCheckDouble>)",
    "", NodeStatus::FAILURE, 0, {}},
  ParityCase{"CheckStringReadsAnIntAsText",
    [](BT::Blackboard & bb) {bb.set("n", 3);},
    R"(<BlackboardCheckString value_A="{n}" value_B="3"><Child/></BlackboardCheckString>)",
    "", NodeStatus::SUCCESS, 1, {}},
  ParityCase{"CheckStringIntDiffers",
    [](BT::Blackboard & bb) {bb.set("n", 3);},
    R"(<BlackboardCheckString value_A="{n}" value_B="4"><Child/></BlackboardCheckString>)",
    "", NodeStatus::FAILURE, 0, {}},
  ParityCase{"FirstTextThenIntBySet", Nothing,
    R"(<Sequence><SetBlackboard output_key="x" value="abc"/><WriteAnyInt out="{x}"/></Sequence>)",
    "", NodeStatus::SUCCESS, 0, {{"x", 5}}},
  ParityCase{"FirstTextThenIntByTypedOutput",
    [](BT::Blackboard & bb) {bb.set("x", std::string("abc"));},
    R"(<WriteInt out="{x}"/>)", "", NodeStatus::SUCCESS, 0, {{"x", 5}}},
  ParityCase{"FirstTextThenIntThroughSubTreePlus",
    [](BT::Blackboard & bb) {bb.set("x", "abc");},
    R"(<SubTreePlus ID="Sub" y="{x}"/>)",
    R"(<BehaviorTree ID="Sub"><WriteInt out="{y}"/></BehaviorTree>)",
    NodeStatus::SUCCESS, 0, {{"x", 5}}}
), [](const ::testing::TestParamInfo<ParityCase> & info) {return info.param.title;});

// Throws from its thread as soon as it runs; counts its runs.
class ThrowAtOnce : public BT::AsyncActionNode
{
public:
  ThrowAtOnce(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<std::atomic<int>> runs)
  : BT::AsyncActionNode(name, config), runs_(std::move(runs)) {}
  static BT::PortsList providedPorts() {return {};}

  BT::NodeStatus tick() override
  {
    ++*runs_;
    throw std::runtime_error("thrown aside");
  }

private:
  std::shared_ptr<std::atomic<int>> runs_;
};

// Keeps the action's report of each throw off the test output.
class QuietErrors : public ::testing::Test
{
protected:
  void SetUp() override {saved_ = std::cerr.rdbuf(sink_.rdbuf());}
  void TearDown() override {std::cerr.rdbuf(saved_);}

private:
  std::ostringstream sink_;
  std::streambuf * saved_ = nullptr;
};

// Ticked without pause while the action throws, the tree rethrows the first run's exception and
// never starts the action again after it threw.
TEST_F(QuietErrors, AsyncActionThatThrewIsRethrownWithoutRunningAgain)
{
  auto runs = std::make_shared<std::atomic<int>>(0);
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ThrowAtOnce>("ThrowAtOnce", runs);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 300 && std::chrono::steady_clock::now() < limit; round++) {
    *runs = 0;
    auto tree = factory.createTreeFromText(
      "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\"><ThrowAtOnce/></BehaviorTree>"
      "</root>");
    bool thrown = false;
    while (!thrown && std::chrono::steady_clock::now() < limit) {
      try {
        tree.tickRoot();
      } catch (const std::runtime_error &) {
        thrown = true;
      }
    }
    ASSERT_TRUE(thrown) << "round " << round;
    ASSERT_EQ(runs->load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace v3_parity
