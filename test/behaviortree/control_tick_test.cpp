// Tick semantics of the control and decorator nodes, one table row per behaviour.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "behaviortree/scripted_step.h"

namespace
{

using BT::NodeStatus;
using velkaron_test::ScriptedStep;
using velkaron_test::StepScript;
constexpr NodeStatus S = NodeStatus::SUCCESS;
constexpr NodeStatus F = NodeStatus::FAILURE;
constexpr NodeStatus R = NodeStatus::RUNNING;

struct TickCase
{
  std::string title;
  // The tree body; its steps are <Step name="a"/> and so on.
  std::string body;
  std::map<std::string, std::deque<NodeStatus>> answers;
  std::vector<NodeStatus> expected;  // root status per tick
  std::map<std::string, int> ticks;  // ticks per step after the last tick
  std::map<std::string, int> halts;  // halts per step (only for the steps listed)
};

void PrintTo(const TickCase & tc, std::ostream * os) {*os << tc.title;}

std::string Tree(const std::string & body)
{
  return "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">" + body +
         "</BehaviorTree></root>";
}

class ControlTick : public ::testing::TestWithParam<TickCase> {};

TEST_P(ControlTick, AnswersAndTicksAsScripted)
{
  const TickCase & tc = GetParam();
  auto script = std::make_shared<StepScript>();
  script->answers = tc.answers;
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ScriptedStep>("Step", script);
  auto tree = factory.createTreeFromText(Tree(tc.body));
  for (size_t i = 0; i < tc.expected.size(); i++) {
    EXPECT_EQ(tree.tickRoot(), tc.expected[i]) << "tick " << i + 1;
  }
  for (const auto & [name, count] : tc.ticks) {
    EXPECT_EQ(script->ticks[name], count) << "ticks of " << name;
  }
  for (const auto & [name, count] : tc.halts) {
    EXPECT_EQ(script->halts[name], count) << "halts of " << name;
  }
}

const char * kThree = R"(<Step name="a"/><Step name="b"/><Step name="c"/>)";
const char * kTwo = R"(<Step name="a"/><Step name="b"/>)";

std::string Wrap(const std::string & tag, const std::string & children,
  const std::string & attributes = "")
{
  return "<" + tag + attributes + ">" + children + "</" + tag + ">";
}

INSTANTIATE_TEST_SUITE_P(Semantics, ControlTick, ::testing::Values(
  TickCase{"SequenceStopsAtFailure", Wrap("Sequence", kThree), {{"b", {F}}}, {F},
    {{"a", 1}, {"b", 1}, {"c", 0}}, {}},
  TickCase{"SequenceResumesRunningChild", Wrap("Sequence", kTwo), {{"a", {R, S}}}, {R, S},
    {{"a", 2}, {"b", 1}}, {}},
  TickCase{"SequenceDoesNotRetickDoneChildren", Wrap("Sequence", kTwo), {{"b", {R, F}}},
    {R, F}, {{"a", 1}, {"b", 2}}, {}},
  TickCase{"SequenceRestartsAfterFailure", Wrap("Sequence", kTwo), {{"b", {F, S}}}, {F, S},
    {{"a", 2}, {"b", 2}}, {}},
  TickCase{"SequenceStarRetriesFailedChildOnly", Wrap("SequenceStar", kTwo), {{"b", {F, S}}},
    {F, S}, {{"a", 1}, {"b", 2}}, {}},
  TickCase{"ReactiveSequenceReticksEarlierChildren", Wrap("ReactiveSequence", kTwo),
    {{"b", {R, S}}}, {R, S}, {{"a", 2}, {"b", 2}}, {}},
  TickCase{"ReactiveSequenceHaltsRunningChildOnFailure", Wrap("ReactiveSequence", kTwo),
    {{"a", {S, F}}, {"b", {R}}}, {R, F}, {{"a", 2}, {"b", 1}}, {{"b", 1}}},
  TickCase{"FallbackStopsAtSuccess", Wrap("Fallback", kThree), {{"a", {F}}}, {S},
    {{"a", 1}, {"b", 1}, {"c", 0}}, {}},
  TickCase{"FallbackFailsWhenAllFail", Wrap("Fallback", kTwo), {{"a", {F}}, {"b", {F}}}, {F},
    {{"a", 1}, {"b", 1}}, {}},
  TickCase{"FallbackResumesRunningChild", Wrap("Fallback", kTwo), {{"a", {F}}, {"b", {R, S}}},
    {R, S}, {{"a", 1}, {"b", 2}}, {}},
  TickCase{"ReactiveFallbackHaltsRunningChildOnSuccess", Wrap("ReactiveFallback", kTwo),
    {{"a", {F, S}}, {"b", {R}}}, {R, S}, {{"a", 2}, {"b", 1}}, {{"b", 1}}},
  TickCase{"ParallelSucceedsAtThreshold",
    Wrap("Parallel", kThree, R"( success_threshold="2" failure_threshold="2")"),
    {{"a", {S}}, {"b", {R, S}}, {"c", {F}}}, {R, S}, {{"a", 1}, {"b", 2}, {"c", 1}}, {}},
  TickCase{"ParallelFailsAtThreshold",
    Wrap("Parallel", kThree, R"( success_threshold="3" failure_threshold="1")"),
    {{"a", {R}}, {"b", {F}}}, {F}, {{"a", 1}, {"b", 1}, {"c", 0}}, {{"a", 1}}},
  TickCase{"IfThenElseTakesThen", Wrap("IfThenElse", kThree), {{"a", {S}}, {"c", {F}}}, {S},
    {{"b", 1}, {"c", 0}}, {}},
  TickCase{"IfThenElseTakesElse", Wrap("IfThenElse", kThree), {{"a", {F}}, {"c", {F}}}, {F},
    {{"b", 0}, {"c", 1}}, {}},
  TickCase{"WhileDoElseSwitchesBranch", Wrap("WhileDoElse", kThree),
    {{"a", {S, F}}, {"b", {R}}, {"c", {S}}}, {R, S}, {{"b", 1}, {"c", 1}}, {{"b", 1}}},
  TickCase{"InverterSuccess", Wrap("Inverter", "<Step name=\"a\"/>"), {}, {F}, {}, {}},
  TickCase{"InverterFailure", Wrap("Inverter", "<Step name=\"a\"/>"), {{"a", {F}}}, {S}, {},
    {}},
  TickCase{"InverterRunning", Wrap("Inverter", "<Step name=\"a\"/>"), {{"a", {R}}}, {R}, {},
    {}},
  TickCase{"ForceSuccess", Wrap("ForceSuccess", "<Step name=\"a\"/>"), {{"a", {F}}}, {S}, {},
    {}},
  TickCase{"ForceFailure", Wrap("ForceFailure", "<Step name=\"a\"/>"), {}, {F}, {}, {}},
  TickCase{"RetrySucceedsOnThirdTry",
    Wrap("RetryUntilSuccessful", "<Step name=\"a\"/>", R"( num_attempts="3")"),
    {{"a", {F, F, S}}}, {S}, {{"a", 3}}, {}},
  TickCase{"RetryGivesUp",
    Wrap("RetryUntilSuccessful", "<Step name=\"a\"/>", R"( num_attempts="3")"), {{"a", {F}}},
    {F}, {{"a", 3}}, {}},
  TickCase{"RepeatCounts", Wrap("Repeat", "<Step name=\"a\"/>", R"( num_cycles="3")"), {},
    {S}, {{"a", 3}}, {}},
  TickCase{"RepeatStopsAtFailure", Wrap("Repeat", "<Step name=\"a\"/>", R"( num_cycles="3")"),
    {{"a", {S, F}}}, {F}, {{"a", 2}}, {}},
  TickCase{"KeepRunningUntilFailure", Wrap("KeepRunningUntilFailure", "<Step name=\"a\"/>"),
    {{"a", {S, F}}}, {R, F}, {{"a", 2}}, {}}
), [](const ::testing::TestParamInfo<TickCase> & info) {return info.param.title;});

TEST(TickRoot, FinishedRootGoesBackToIdleAndRunningRootStays)
{
  auto script = std::make_shared<StepScript>();
  script->answers["a"] = {R, S};
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ScriptedStep>("Step", script);
  auto tree = factory.createTreeFromText(Tree(Wrap("Sequence", "<Step name=\"a\"/>")));
  EXPECT_EQ(tree.tickRoot(), R);
  EXPECT_EQ(tree.rootNode()->status(), R);
  EXPECT_EQ(tree.tickRoot(), S);
  EXPECT_EQ(tree.rootNode()->status(), NodeStatus::IDLE);
}

TEST(TickRoot, DestroyingARunningTreeHaltsIt)
{
  auto script = std::make_shared<StepScript>();
  script->answers["a"] = {R};
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ScriptedStep>("Step", script);
  {
    auto tree = factory.createTreeFromText(Tree(Wrap("Sequence", "<Step name=\"a\"/>")));
    EXPECT_EQ(tree.tickRoot(), R);
  }
  EXPECT_GE(script->halts["a"], 1);
}

TEST(TickRoot, SyncActionAnsweringRunningIsALogicError)
{
  BT::BehaviorTreeFactory factory;
  class Bad : public BT::SyncActionNode
  {
  public:
    Bad(const std::string & name, const BT::NodeConfiguration & config)
    : BT::SyncActionNode(name, config) {}
    static BT::PortsList providedPorts() {return {};}
    BT::NodeStatus tick() override {return R;}
  };
  factory.registerNodeType<Bad>("Bad");
  auto tree = factory.createTreeFromText(Tree("<Bad/>"));
  EXPECT_THROW(tree.tickRoot(), BT::LogicError);
}

}  // namespace

namespace
{

// Runs on its own thread until released or halted.
class Waiting : public BT::AsyncActionNode
{
public:
  Waiting(const std::string & name, const BT::NodeConfiguration & config)
  : BT::AsyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {};}

  BT::NodeStatus tick() override
  {
    while (!release && !isHaltRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return isHaltRequested() ? NodeStatus::IDLE : NodeStatus::SUCCESS;
  }

  static inline std::atomic<bool> release{false};
};

TEST(AsyncAction, RunsAsideUntilDoneAndStopsWhenHalted)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Waiting>("Waiting");
  Waiting::release = false;
  {
    auto tree = factory.createTreeFromText(Tree("<Sequence><Waiting/></Sequence>"));
    EXPECT_EQ(tree.tickRoot(), R);
    EXPECT_EQ(tree.tickRoot(), R);
    Waiting::release = true;
    EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), S);
  }
  Waiting::release = false;
  auto tree = factory.createTreeFromText(Tree("<Sequence><Waiting/></Sequence>"));
  EXPECT_EQ(tree.tickRoot(), R);
  tree.haltTree();  // returns once the tick has seen the request
  EXPECT_EQ(tree.rootNode()->status(), NodeStatus::IDLE);
}

}  // namespace
