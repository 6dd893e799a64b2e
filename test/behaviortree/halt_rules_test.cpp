// How the reactive controls, the decorators and the async action treat a halt, over several ticks.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "behaviortree/scripted_step.h"

namespace halt_rules
{
namespace
{

using BT::NodeStatus;
using velkaron_test::ScriptedStep;
using velkaron_test::StepScript;
constexpr NodeStatus S = NodeStatus::SUCCESS;
constexpr NodeStatus F = NodeStatus::FAILURE;
constexpr NodeStatus R = NodeStatus::RUNNING;
constexpr NodeStatus I = NodeStatus::IDLE;

std::string Tree(const std::string & body, const std::string & others = "")
{
  return "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">" + body + "</BehaviorTree>" +
         others + "</root>";
}

BT::TreeNode * Named(BT::Tree & tree, const std::string & name)
{
  for (const auto & node : tree.nodes) {
    if (node->name() == name) {
      return node.get();
    }
  }
  return nullptr;
}

// ---- Reactive controls over several ticks ----

struct TraceCase
{
  std::string title;
  std::string body;  // steps are <Step name="..."/>
  std::map<std::string, std::deque<NodeStatus>> answers;
  std::vector<NodeStatus> expected;  // root status per tick
  std::map<std::string, int> ticks;
  std::map<std::string, int> halts;
};

void PrintTo(const TraceCase & tc, std::ostream * os) {*os << tc.title;}

class ReactiveTrace : public ::testing::TestWithParam<TraceCase> {};

// Every row is worked out from 3.8.7 src/controls/reactive_sequence.cpp and reactive_fallback.cpp
// (a RUNNING child halts every other child, :44-50; FAILURE/SUCCESS resetChildren()) and
// src/control_node.cpp haltChild (halt() only for a RUNNING child, then IDLE).
TEST_P(ReactiveTrace, StatusesTicksAndHalts)
{
  const TraceCase & tc = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Guards, ReactiveTrace, ::testing::Values(
  // t1 guard runs; t2 action starts; t3 guard fails, action halted; t4 starts again; t5 guard
  // runs, action halted; t6 starts a third time.
  TraceCase{"SequenceGuardRunsPassesFailsInTurn",
    R"(<ReactiveSequence><Step name="g"/><Step name="a"/></ReactiveSequence>)",
    {{"g", {R, S, F, S, R, S}}, {"a", {R}}}, {R, R, F, R, R, R},
    {{"g", 6}, {"a", 3}}, {{"a", 2}, {"g", 0}}},
  TraceCase{"FallbackGuardRunsFailsPassesInTurn",
    R"(<ReactiveFallback><Step name="g"/><Step name="a"/></ReactiveFallback>)",
    {{"g", {R, F, S, F, R, F}}, {"a", {R}}}, {R, R, S, R, R, R},
    {{"g", 6}, {"a", 3}}, {{"a", 2}, {"g", 0}}},
  // The outer guard running halts the inner node and, through it, the action; the inner guard
  // running halts the action only.
  TraceCase{"NestedReactiveSequences",
    R"(<ReactiveSequence><Step name="g1"/>
         <ReactiveSequence><Step name="g2"/><Step name="a"/></ReactiveSequence>
       </ReactiveSequence>)",
    {{"g1", {S, R, S, S, S, S}}, {"g2", {S, S, R, S}}, {"a", {R}}}, {R, R, R, R, R, R},
    {{"g1", 6}, {"g2", 5}, {"a", 4}}, {{"a", 2}, {"g1", 0}, {"g2", 0}}},
  // A finished middle child is put back to IDLE when the last one runs, so it is ticked again;
  // the last is halted when the guard runs.
  TraceCase{"SequenceMiddleChildAskedAgain",
    R"(<ReactiveSequence><Step name="g"/><Step name="m"/><Step name="a"/></ReactiveSequence>)",
    {{"g", {S, S, S, R}}, {"m", {R, S}}, {"a", {R}}}, {R, R, R, R},
    {{"g", 4}, {"m", 3}, {"a", 2}}, {{"a", 1}, {"m", 0}}},
  // Inside a fallback, the reactive sequence that failed is put back to IDLE and forgets its
  // running child; the second branch running halts nothing of the first.
  TraceCase{"SequenceUnderFallbackRestartsAfterFailure",
    R"(<Fallback><ReactiveSequence><Step name="g"/><Step name="a"/></ReactiveSequence>
         <Step name="b"/></Fallback>)",
    {{"g", {S, F, S}}, {"a", {R}}, {"b", {S}}}, {R, S, R},
    {{"g", 3}, {"a", 2}, {"b", 1}}, {{"a", 1}, {"b", 0}}}
), [](const ::testing::TestParamInfo<TraceCase> & info) {return info.param.title;});

// ---- The async action halted ----

// Succeeds at once on its own thread; counts its runs.
class Quick : public BT::AsyncActionNode
{
public:
  Quick(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<std::atomic<int>> runs)
  : BT::AsyncActionNode(name, config), runs_(std::move(runs)) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus tick() override
  {
    ++*runs_;
    return S;
  }

private:
  std::shared_ptr<std::atomic<int>> runs_;
};

// Works until a halt is asked, then reports `end`; counts its runs.
class Endless : public BT::AsyncActionNode
{
public:
  Endless(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<std::atomic<int>> runs)
  : BT::AsyncActionNode(name, config), runs_(std::move(runs)) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus tick() override
  {
    ++*runs_;
    while (!isHaltRequested()) {
      std::this_thread::yield();
    }
    return S;
  }

private:
  std::shared_ptr<std::atomic<int>> runs_;
};

using Transitions = std::vector<std::pair<NodeStatus, NodeStatus>>;

// Records the transitions one node reports.
class Recorder
{
public:
  explicit Recorder(BT::TreeNode & node)
  : subscription_(node.subscribeToStatusChange(
        [this](BT::TimePoint, const BT::TreeNode &, NodeStatus from, NodeStatus to) {
          std::lock_guard<std::mutex> lock(mutex_);
          seen_.emplace_back(from, to);
        })) {}
  Transitions Take()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(seen_, {});
  }

private:
  std::mutex mutex_;
  Transitions seen_;
  BT::TreeNode::StatusChangeSubscriber subscription_;
};

// Whether `seen`, taken in some order, is one walk from IDLE back to IDLE: each is a change, and
// every status is left as often as it is entered.
bool OneWalkFromIdleToIdle(const Transitions & seen)
{
  std::map<NodeStatus, int> balance;
  for (const auto & [from, to] : seen) {
    if (from == to) {
      return false;
    }
    balance[from]--;
    balance[to]++;
  }
  for (const auto & [status, count] : balance) {
    if (count != 0) {
      return false;
    }
  }
  return !seen.empty() && seen.front().first == I;
}

// A guard that runs while the action behind it finishes on its thread: whichever comes first,
// the action is IDLE after the tick, its next tick starts a fresh run, and its reported
// transitions make one walk from IDLE back to IDLE (each starts where another ended). They need
// not be reported in that order: 3.8.7 src/tree_node.cpp:63-77 changes the status under the state
// mutex and reports it after letting go, and src/control_node.cpp haltChild halts (and so waits
// for) only a RUNNING child, so the action's thread may report its RUNNING -> SUCCESS after the
// control has reported SUCCESS -> IDLE. The tree goes before the transitions are read: the
// action's last thread has reported by then.
TEST(AsyncHaltRace, ActionFinishingWhileItsGuardRunsIsIdleAndStartsAgain)
{
  auto runs = std::make_shared<std::atomic<int>>(0);
  auto script = std::make_shared<StepScript>();
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ScriptedStep>("Step", script);
  factory.registerNodeType<Quick>("Quick", runs);
  for (int round = 0; round < 300; round++) {
    SCOPED_TRACE(round);
    *runs = 0;
    script->answers["g"] = {S, R, S, R, S, R};
    auto tree = std::make_unique<BT::Tree>(factory.createTreeFromText(
      Tree(R"(<ReactiveSequence><Step name="g"/><Quick name="q"/></ReactiveSequence>)")));
    BT::TreeNode * quick = Named(*tree, "q");
    ASSERT_NE(quick, nullptr);
    Recorder recorder(*quick);
    int started = 0;
    for (int tick = 0; tick < 6; tick++) {
      const NodeStatus root = tree->tickRoot();
      if (tick % 2 == 0) {
        started++;
        // The run ends SUCCESS at once or answers RUNNING.
        ASSERT_TRUE(root == R || root == S) << BT::toStr(root);
      } else {
        ASSERT_EQ(root, R);
        ASSERT_EQ(quick->status(), I) << "tick " << tick;
      }
    }
    tree->haltTree();
    EXPECT_EQ(quick->status(), I);
    tree.reset();
    EXPECT_EQ(runs->load(), started);
    const Transitions seen = recorder.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().first, I);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), std::make_pair(I, R)), started);
    std::string reported;
    for (const auto & [from, to] : seen) {
      reported += " " + BT::toStr(from) + "->" + BT::toStr(to);
    }
    EXPECT_TRUE(OneWalkFromIdleToIdle(seen)) << reported;
  }
}

struct DecoratedCase
{
  std::string title;
  std::string body;  // <Endless name="w"/> is the action
  NodeStatus expected;
  int runs;
};

void PrintTo(const DecoratedCase & tc, std::ostream * os) {*os << tc.title;}

class AsyncUnderTimeout : public ::testing::TestWithParam<DecoratedCase> {};

// A Timeout halts the action at its deadline (3.8.7 include/behaviortree_cpp_v3/decorators/
// timeout_node.h: the timer's callback haltChild()s a RUNNING child); the decorator above sees a
// FAILURE and starts again or ends as its rule says; the action goes RUNNING -> IDLE at each halt,
// never through the SUCCESS its tick returns (src/action_node.cpp:173-176).
TEST_P(AsyncUnderTimeout, EachHaltGoesFromRunningToIdle)
{
  const DecoratedCase & tc = GetParam();
  auto runs = std::make_shared<std::atomic<int>>(0);
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Endless>("Endless", runs);
  auto tree = factory.createTreeFromText(Tree(tc.body));
  BT::TreeNode * work = Named(tree, "w");
  ASSERT_NE(work, nullptr);
  Recorder recorder(*work);
  EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), tc.expected);
  EXPECT_EQ(runs->load(), tc.runs);
  EXPECT_EQ(work->status(), I);
  Transitions expected;
  for (int i = 0; i < tc.runs; i++) {
    expected.emplace_back(I, R);
    expected.emplace_back(R, I);
  }
  EXPECT_EQ(recorder.Take(), expected);
}

INSTANTIATE_TEST_SUITE_P(Decorators, AsyncUnderTimeout, ::testing::Values(
  DecoratedCase{"Timeout", R"(<Timeout msec="2"><Endless name="w"/></Timeout>)", F, 1},
  DecoratedCase{"RetryOverTimeout",
    R"(<RetryUntilSuccessful num_attempts="3"><Timeout msec="2"><Endless name="w"/></Timeout>
       </RetryUntilSuccessful>)", F, 3},
  DecoratedCase{"RepeatOverTimeout",
    R"(<Repeat num_cycles="3"><Timeout msec="2"><Endless name="w"/></Timeout></Repeat>)", F, 1},
  DecoratedCase{"InverterOverTimeout",
    R"(<Inverter><Timeout msec="2"><Endless name="w"/></Timeout></Inverter>)", S, 1}
), [](const ::testing::TestParamInfo<DecoratedCase> & info) {return info.param.title;});

// haltTree while a retried action runs: the action goes RUNNING -> IDLE and the next tick of the
// tree starts it again.
TEST(AsyncHaltTree, HaltTreeWhileARetriedActionRunsHaltsItAndTheNextTickStartsIt)
{
  auto runs = std::make_shared<std::atomic<int>>(0);
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Endless>("Endless", runs);
  auto tree = factory.createTreeFromText(Tree(
      R"(<RetryUntilSuccessful num_attempts="2"><Sequence><Endless name="w"/>
         <AlwaysFailure/></Sequence></RetryUntilSuccessful>)"));
  BT::TreeNode * work = Named(tree, "w");
  ASSERT_NE(work, nullptr);
  Recorder recorder(*work);
  ASSERT_EQ(tree.tickRoot(), R);
  tree.haltTree();
  EXPECT_EQ(work->status(), I);
  EXPECT_EQ(recorder.Take(), (Transitions{{I, R}, {R, I}}));
  ASSERT_EQ(tree.tickRoot(), R);
  EXPECT_EQ(work->status(), R);
  // The second run's thread counts itself once it is under way.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (runs->load() < 2 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  EXPECT_EQ(runs->load(), 2);
  tree.haltTree();
}

// ---- Attributes and ports ----

class ReadIntPort : public BT::SyncActionNode
{
public:
  ReadIntPort(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>("in", 4, "")};}
  NodeStatus tick() override
  {
    const auto value = getInput<int>("in");
    if (!value) {
      return F;
    }
    config().blackboard->set("read", value.value());
    return S;
  }
};

struct AttributeCase
{
  std::string title;
  std::string body;
  std::string others;
  bool builds;
  int read;  // what ReadIntPort reads when it builds; -1: it fails
};

void PrintTo(const AttributeCase & tc, std::ostream * os) {*os << tc.title;}

class Attributes : public ::testing::TestWithParam<AttributeCase> {};

// 3.8.7 src/xml_parsing.cpp createNodeFromXML: a SubTree takes no attribute as a port of its
// own; recursivelyCreateTree: a SubTree remaps every attribute but ID/name/_description, a
// SubTreePlus sets a plain value into its blackboard.
TEST_P(Attributes, BuildAndRead)
{
  const AttributeCase & tc = GetParam();
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ReadIntPort>("ReadIntPort");
  auto blackboard = BT::Blackboard::create();
  blackboard->set("outer", 6);
  if (!tc.builds) {
    EXPECT_ANY_THROW(factory.createTreeFromText(Tree(tc.body, tc.others), blackboard));
    return;
  }
  auto tree = factory.createTreeFromText(Tree(tc.body, tc.others), blackboard);
  const NodeStatus status = tree.tickRoot();
  if (tc.read < 0) {
    EXPECT_EQ(status, F);
    return;
  }
  ASSERT_EQ(status, S);
  int read = 0;
  for (const auto & board : tree.blackboard_stack) {
    if (board->get<int>("read", read)) {
      break;
    }
  }
  EXPECT_EQ(read, tc.read);
}

INSTANTIATE_TEST_SUITE_P(Rules, Attributes, ::testing::Values(
  AttributeCase{"DefaultIsRead", "<ReadIntPort/>", "", true, 4},
  AttributeCase{"DescriptionIsTheNodes", R"(<ReadIntPort _description="reads" in="7"/>)", "",
    true, 7},
  AttributeCase{"UnderscoreAttributeIsAPort", R"(<ReadIntPort _in="7"/>)", "", false, 0},
  AttributeCase{"SubTreePlusUnderscoreValue", R"(<SubTreePlus ID="Sub" _speed="3"/>)",
    R"(<BehaviorTree ID="Sub"><ReadIntPort in="{_speed}"/></BehaviorTree>)", true, 3},
  AttributeCase{"SubTreePlusDescriptionIgnored",
    R"(<SubTreePlus ID="Sub" _description="x" __autoremap="true"/>)",
    R"(<BehaviorTree ID="Sub"><ReadIntPort in="{outer}"/></BehaviorTree>)", true, 6},
  AttributeCase{"SubTreeUnderscoreRemaps", R"(<SubTree ID="Sub" _v="outer"/>)",
    R"(<BehaviorTree ID="Sub"><ReadIntPort in="{_v}"/></BehaviorTree>)", true, 6}
), [](const ::testing::TestParamInfo<AttributeCase> & info) {return info.param.title;});

}  // namespace
}  // namespace halt_rules
