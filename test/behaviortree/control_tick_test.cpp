// Tick semantics of the control and decorator nodes, one table row per behaviour.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "behaviortree/scripted_step.h"
#include "support/clock/manual_clock.h"

namespace
{

using BT::NodeStatus;
using velkaron_test::ScriptedStep;
using velkaron_test::StepScript;
// Builds small behaviour trees from XML text and checks what the root answers at each tick, how
// often the leaves are ticked and halted, and whether a sleeping tree is woken. Scripted steps
// share one StepScript with the test: answers go in and counters come back through the same shared
// pointer. Other leaves run on their own thread until a static flag releases them, and timeouts
// run on a clock moved by hand. Flag and clock outlive a single test, so a test resets the flag
// before building its tree and relies on time differences, not on absolute times.
constexpr NodeStatus S = NodeStatus::SUCCESS;
constexpr NodeStatus F = NodeStatus::FAILURE;
constexpr NodeStatus R = NodeStatus::RUNNING;

// One table row: a tree, its scripted answers and the expected outcome. Counts are compared just
// for the steps a row lists, so a step missing from ticks or halts goes unchecked; it is not
// expected to be zero.
struct TickCase
{
  std::string title;
  // The tree body; its steps are <Step name="a"/> and so on.
  std::string body;
  // Answers per step name, in tick order. The rows rely on two defaults: a step without an entry
  // succeeds (InverterSuccess scripts nothing and expects FAILURE), and the last answer repeats
  // (RetryGivesUp scripts one FAILURE for three ticks).
  std::map<std::string, std::deque<NodeStatus>> answers;
  // The length also sets how many times the test ticks the root.
  std::vector<NodeStatus> expected;  // root status per tick
  std::map<std::string, int> ticks;  // ticks per step after the last tick
  std::map<std::string, int> halts;  // halts per step (only for the steps listed)
};

// GoogleTest finds this by argument-dependent lookup and prints the title in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const TickCase & tc, std::ostream * os) {*os << tc.title;}

// Makes the body the tree T and names T as the main tree. Callers pass a single element, which
// becomes the root node.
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
  // The script is an extra constructor argument for the steps the factory builds, so they all
  // share it and the step name tells them apart.
  factory.registerNodeType<ScriptedStep>("Step", script);
  auto tree = factory.createTreeFromText(Tree(tc.body));
  for (size_t i = 0; i < tc.expected.size(); i++) {
    // A non-fatal check, so a wrong answer at one tick still lets the later ticks and the counters
    // be reported.
    EXPECT_EQ(tree.tickRoot(), tc.expected[i]) << "tick " << i + 1;
  }
  for (const auto & [name, count] : tc.ticks) {
    // A step that was not ticked has to read as 0 here, which rows such as SequenceStopsAtFailure
    // use to show that c was not reached.
    EXPECT_EQ(script->ticks[name], count) << "ticks of " << name;
  }
  for (const auto & [name, count] : tc.halts) {
    EXPECT_EQ(script->halts[name], count) << "halts of " << name;
  }
}

// The order matters for nodes that give their children roles: in IfThenElse and WhileDoElse, a is
// the condition, b the first branch and c the else branch.
const char * kThree = R"(<Step name="a"/><Step name="b"/><Step name="c"/>)";
const char * kTwo = R"(<Step name="a"/><Step name="b"/>)";

// Attributes are glued straight onto the tag, so they must begin with a space; without it Repeat
// and num_cycles would merge into one element name.
std::string Wrap(const std::string & tag, const std::string & children,
  const std::string & attributes = "")
{
  return "<" + tag + attributes + ">" + children + "</" + tag + ">";
}

// Pairs of rows show the differences. With b answering FAILURE then SUCCESS, Sequence starts over
// and a ends at 2 ticks, while SequenceStar resumes at b and a stays at 1.
// ParallelSucceedsAtThreshold has one success and one failure after the first tick, both below 2;
// the second tick reaches b alone and makes two successes. ParallelFailsAtThreshold ends at b's
// failure, so c is not ticked and the running a is halted. The closing lambda turns titles into
// test names, so they must be unique and made of letters, digits or underscores.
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

// The answer of tickRoot and the status left on the root differ once the tree has finished: the
// caller gets SUCCESS, while the node is already back at IDLE and ready for a fresh run. A RUNNING
// root keeps its status so that the next tick resumes it.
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

// The inner scope ends the tree's life while its step is still RUNNING. The script is owned
// outside that scope, so its halt counter can be read after the destructor has run.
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
  // A lower bound, because what matters is that the halt reaches the step, not how many times.
  EXPECT_GE(script->halts["a"], 1);
}

// The node's tick returns normally; the exception comes from the SyncActionNode base class, which
// treats RUNNING from a synchronous action as a programming error and lets it pass out through
// tickRoot.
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

  // Polls once a millisecond and leaves on release or on a halt request. Without the second
  // condition, halting an unreleased action would wait for a thread that does not end.
  BT::NodeStatus tick() override
  {
    while (!release && !isHaltRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The halt request is read again here, so a halt wins even when the release arrived as well.
    return isHaltRequested() ? NodeStatus::IDLE : NodeStatus::SUCCESS;
  }

  // Static, so a test can release the action without reaching into the tree, and atomic, because
  // the test thread writes it while the action's thread reads it. The value carries over to later
  // tests.
  static inline std::atomic<bool> release{false};
};

// Covers both ways out of the wait: released, the action finishes with SUCCESS; halted, it stops
// and leaves the root idle.
TEST(AsyncAction, RunsAsideUntilDoneAndStopsWhenHalted)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Waiting>("Waiting");
  Waiting::release = false;
  {
    auto tree = factory.createTreeFromText(Tree("<Sequence><Waiting/></Sequence>"));
    // The first tick starts the thread and the second finds it still waiting, so both answer
    // RUNNING without blocking.
    EXPECT_EQ(tree.tickRoot(), R);
    EXPECT_EQ(tree.tickRoot(), R);
    Waiting::release = true;
    // Keeps ticking, with sleeps of up to a millisecond, until the root answers something other
    // than RUNNING; the action may need a moment to notice the flag.
    EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), S);
  }
  // Must be cleared before the second tree is ticked, or its action could finish by itself and
  // leave nothing to halt.
  Waiting::release = false;
  auto tree = factory.createTreeFromText(Tree("<Sequence><Waiting/></Sequence>"));
  EXPECT_EQ(tree.tickRoot(), R);
  tree.haltTree();  // returns once the tick has seen the request
  EXPECT_EQ(tree.rootNode()->status(), NodeStatus::IDLE);
}

}  // namespace

namespace
{

// Runs on its own thread until released, then throws.
class Throwing : public BT::AsyncActionNode
{
public:
  Throwing(const std::string & name, const BT::NodeConfiguration & config)
  : BT::AsyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {};}

  // Halting also ends the wait, so destroying a tree with this action does not hang. Both ways out
  // of the loop lead to the throw.
  BT::NodeStatus tick() override
  {
    while (!release && !isHaltRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    throw std::runtime_error("thrown aside");
  }

  // A flag of its own, separate from the one in Waiting, with the same need to be cleared before
  // use.
  static inline std::atomic<bool> release{false};
};

// Sleeps the tree in a helper thread; false when nothing woke it within the time. A tree left
// asleep is woken here, so the helper thread always ends.
bool WokenWithin(BT::Tree & tree, std::chrono::seconds limit)
{
  // An hour is far beyond the limits the tests pass (20 s), so a sleep that ends in time was ended
  // by a wake-up and not by its own timeout.
  auto sleeper = std::async(std::launch::async, [&tree] {tree.sleep(std::chrono::hours(1));});
  const bool woken = sleeper.wait_for(limit) == std::future_status::ready;
  if (!woken) {
    // Signals a state change by hand, which is what ends the tree's sleep.
    tree.rootNode()->emitStateChanged();
  }
  // The lambda holds the tree by reference, so it has to be over before the caller ticks or
  // destroys the tree.
  sleeper.wait();
  return woken;
}

// The first tick has already answered RUNNING when the action throws on its own thread, so there
// is no caller to catch it there. The exception is kept and comes out of the next tickRoot on the
// test's thread.
TEST(AsyncAction, ExceptionAfterTheFirstTickIsRethrownAtTheNextTick)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Throwing>("Throwing");
  Throwing::release = false;
  auto tree = factory.createTreeFromText(Tree("<Sequence><Throwing/></Sequence>"));
  EXPECT_EQ(tree.tickRoot(), R);
  Throwing::release = true;
  // Waiting for the wake-up makes the next tick predictable: an earlier tick could still find the
  // action at work and answer RUNNING.
  ASSERT_TRUE(WokenWithin(tree, std::chrono::seconds(20)));  // the thread has ended
  EXPECT_THROW(tree.tickRoot(), std::runtime_error);
  Throwing::release = false;
}

TEST(AsyncAction, FinishingAfterAnsweringRunningAnswersOnceAtTheNextTick)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Waiting>("Waiting");
  // Lets the action end between its RUNNING answer and the end of the decorator's tick.
  factory.registerSimpleDecorator("ReleaseAndWait", [](NodeStatus status, BT::TreeNode & self) {
      // A simple decorator's callback receives itself as a TreeNode, so the cast is needed to get
      // at the child and watch its status change from the other thread.
      const BT::TreeNode * child = static_cast<BT::DecoratorNode &>(self).child();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      Waiting::release = true;
      // Waits just in the tick where the child answered RUNNING; at the second tick the status is
      // SUCCESS and the loop is skipped. The time limit turns an action that does not end into a
      // failed check instead of a hang.
      while (status == R && child->status() == R && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return status;
    });
  Waiting::release = false;
  auto tree = factory.createTreeFromText(Tree("<ReleaseAndWait><Waiting/></ReleaseAndWait>"));
  // The decorator passes on the RUNNING it was given, although by now the child has finished with
  // SUCCESS.
  EXPECT_EQ(tree.tickRoot(), R);
  // The result stored between the ticks is picked up here.
  EXPECT_EQ(tree.tickRoot(), S);
  Waiting::release = false;
}

// Counts its starts; answers RUNNING once, then SUCCESS.
struct StartCount
{
  // Atomic because QuickAsync counts on its action thread while the test reads.
  std::atomic<int> starts{0};
};

class TwoStepStateful : public BT::StatefulActionNode
{
public:
  TwoStepStateful(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<StartCount> count)
  : BT::StatefulActionNode(name, config), count_(std::move(count)) {}
  static BT::PortsList providedPorts() {return {};}

  // Called when a tick finds the node idle; later ticks of the same run go to onRunning. A
  // finished leaf that was not reset to IDLE would therefore not be counted again.
  NodeStatus onStart() override
  {
    count_->starts++;
    return R;
  }
  NodeStatus onRunning() override {return S;}
  void onHalted() override {}

private:
  std::shared_ptr<StartCount> count_;
};

class QuickAsync : public BT::AsyncActionNode
{
public:
  QuickAsync(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<StartCount> count)
  : BT::AsyncActionNode(name, config), count_(std::move(count)) {}
  static BT::PortsList providedPorts() {return {};}

  // Returns at once, so the action may be finished before the tick that launched it has ended.
  NodeStatus tick() override
  {
    count_->starts++;
    return S;
  }

private:
  std::shared_ptr<StartCount> count_;
};

struct RestartCase
{
  std::string title;
  // The main tree's body around the leaf <Leaf/>; a subtree "Inner" holds the leaf alone.
  std::string body;
};

void PrintTo(const RestartCase & rc, std::ostream * os) {*os << rc.title;}

// Runs a finished leaf a second time through different wrappers, to show that they reset it after
// it completes.
class FinishedLeafRestarts : public ::testing::TestWithParam<RestartCase> {};

TEST_P(FinishedLeafRestarts, StartsAgainAtTheNextRootTick)
{
  // Both kinds of leaf are registered under the same name, so one XML body serves the two rounds.
  for (const bool async : {false, true}) {
    auto count = std::make_shared<StartCount>();
    BT::BehaviorTreeFactory factory;
    if (async) {
      factory.registerNodeType<QuickAsync>("Leaf", count);
    } else {
      factory.registerNodeType<TwoStepStateful>("Leaf", count);
    }
    factory.registerSimpleDecorator("Pass",
      [](NodeStatus status, BT::TreeNode &) {return status;});
    // Inner is defined for all cases, also for those whose body holds the leaf directly and does
    // not refer to it.
    auto tree = factory.createTreeFromText(
      "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">" + GetParam().body +
      "</BehaviorTree><BehaviorTree ID=\"Inner\"><Leaf/></BehaviorTree></root>");
    for (int run = 1; run <= 2; run++) {
      EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), S);
      // Checks for exactly one start per run: 1 after the first and 2 after the second. A leaf
      // left in its finished state would stay at 1, and one started twice in a run would
      // overshoot.
      EXPECT_EQ(count->starts, run) << (async ? "async" : "stateful") << " run " << run;
    }
  }
}

// In the Sequence the walk goes on to AlwaysSuccess after Inner is done, while in the Fallback
// Inner's success ends the walk before AlwaysFailure. The leaf must be reset in both situations.
INSTANTIATE_TEST_SUITE_P(Semantics, FinishedLeafRestarts, ::testing::Values(
  RestartCase{"SubTreeAsRoot", "<SubTree ID=\"Inner\"/>"},
  RestartCase{"SubTreePlusInSequence",
    "<Sequence><SubTreePlus ID=\"Inner\"/><AlwaysSuccess/></Sequence>"},
  RestartCase{"SubTreeSharedInFallback",
    "<Fallback><SubTree ID=\"Inner\" __shared_blackboard=\"true\"/><AlwaysFailure/></Fallback>"},
  RestartCase{"SimpleDecorator", "<Pass><Leaf/></Pass>"},
  RestartCase{"SimpleDecoratorInSequence", "<Sequence><Pass><Leaf/></Pass></Sequence>"}
), [](const ::testing::TestParamInfo<RestartCase> & info) {return info.param.title;});

// A clock for TimeoutNode that the tests move by hand.
struct ManualTimeoutClock
{
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ManualTimeoutClock, duration>;
  // Together with the type aliases and now(), this gives the type the members of a standard clock,
  // so it can be a template argument of TimeoutNode.
  static constexpr bool is_steady = true;

  // Carries the manual clock's time since its epoch over into this clock's own time_point type.
  static time_point now() {return time_point(Manual().Now().time_since_epoch());}
  // One clock for the whole program, created at first use. It is not set back between tests, so
  // they work with Advance and differences.
  static test_support::ManualClock & Manual()
  {
    static test_support::ManualClock clock;
    return clock;
  }
};

// GoogleTest creates a new fixture object for each test, so script and factory start empty every
// time.
class TimedDecorator : public ::testing::Test
{
protected:
  void SetUp() override
  {
    factory.registerNodeType<ScriptedStep>("Step", script);
    factory.registerNodeType<BT::TimeoutNode<ManualTimeoutClock>>("ManualTimeout");
  }

  std::shared_ptr<StepScript> script = std::make_shared<StepScript>();
  BT::BehaviorTreeFactory factory;
};

TEST_F(TimedDecorator, TimeoutHaltsTheRunningChildAtTheDeadlineAndWakesTheTree)
{
  script->answers["a"] = {R};
  auto tree = factory.createTreeFromText(
    Tree(Wrap("ManualTimeout", "<Step name=\"a\"/>", R"( msec="500")")));
  EXPECT_EQ(tree.tickRoot(), R);
  // One millisecond short of the 500 ms deadline, so the child must still be running; the next
  // millisecond reaches it exactly.
  ManualTimeoutClock::Manual().Advance(std::chrono::milliseconds(499));
  EXPECT_EQ(tree.tickRoot(), R);
  ManualTimeoutClock::Manual().Advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(WokenWithin(tree, std::chrono::seconds(20)));
  EXPECT_EQ(script->halts["a"], 1);  // before the next tick
  EXPECT_EQ(tree.tickRoot(), F);
  // Two ticks for three root ticks: the last one reports the timeout as FAILURE without ticking
  // the child again.
  EXPECT_EQ(script->ticks["a"], 2);
}

TEST_F(TimedDecorator, TimeoutOfZeroSetsNoLimit)
{
  script->answers["a"] = {R, R, S};
  auto tree = factory.createTreeFromText(
    Tree(Wrap("ManualTimeout", "<Step name=\"a\"/>", R"( msec="0")")));
  EXPECT_EQ(tree.tickRoot(), R);
  // An hour would exceed any short limit, yet the child goes on and finishes by its own script.
  ManualTimeoutClock::Manual().Advance(std::chrono::hours(1));
  EXPECT_EQ(tree.tickRoot(), R);
  EXPECT_EQ(tree.tickRoot(), S);
  EXPECT_EQ(script->halts["a"], 0);
}

// Counted from the first tick, the first run would time out at 500 ms but finishes at 0. The
// second starts at 300, so at 600 it is past the old deadline with 300 ms of its own used. The
// last 200 ms bring it to 800, its own deadline, and the child is halted once.
TEST_F(TimedDecorator, TimeoutOfAFinishedRunDoesNotHaltTheNextRun)
{
  script->answers["a"] = {S, R};
  auto tree = factory.createTreeFromText(
    Tree(Wrap("ManualTimeout", "<Step name=\"a\"/>", R"( msec="500")")));
  EXPECT_EQ(tree.tickRoot(), S);
  ManualTimeoutClock::Manual().Advance(std::chrono::milliseconds(300));
  EXPECT_EQ(tree.tickRoot(), R);
  ManualTimeoutClock::Manual().Advance(std::chrono::milliseconds(300));
  EXPECT_EQ(tree.tickRoot(), R);  // 300 ms into the second run
  ManualTimeoutClock::Manual().Advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(WokenWithin(tree, std::chrono::seconds(20)));
  EXPECT_EQ(tree.tickRoot(), F);
  EXPECT_EQ(script->halts["a"], 1);
}

// Uses the library's Timeout and Delay on real time, set to ten minutes so that neither fires. The
// test can end quickly only if destroying the tree cancels both timers instead of waiting for
// them.
TEST_F(TimedDecorator, TreeDestroyedWhileTimersRunHaltsTheChildAndEnds)
{
  script->answers["a"] = {R};
  {
    auto tree = factory.createTreeFromText(Tree("<Parallel success_threshold=\"2\" "
        "failure_threshold=\"1\">" + Wrap("Timeout", "<Step name=\"a\"/>", R"( msec="600000")") +
        Wrap("Delay", "<Step name=\"b\"/>", R"( delay_msec="600000")") + "</Parallel>"));
    EXPECT_EQ(tree.tickRoot(), R);
  }
  EXPECT_GE(script->halts["a"], 1);
  // The delay had not run out, so its child was not started.
  EXPECT_EQ(script->ticks["b"], 0);
}

// The first RUNNING comes from the delay itself and does not tick the child. After the wake-up the
// child is ticked twice, answering RUNNING and then SUCCESS, so the delay is not begun anew
// between those two ticks.
TEST_F(TimedDecorator, DelayWakesTheTreeAndThenTicksTheChildUntilItFinishes)
{
  script->answers["a"] = {R, S};
  auto tree = factory.createTreeFromText(
    Tree(Wrap("Delay", "<Step name=\"a\"/>", R"( delay_msec="1")")));
  EXPECT_EQ(tree.tickRoot(), R);
  ASSERT_TRUE(WokenWithin(tree, std::chrono::seconds(20)));
  EXPECT_EQ(tree.tickRoot(), R);  // the child's own RUNNING
  EXPECT_EQ(tree.tickRoot(), S);
  EXPECT_EQ(script->ticks["a"], 2);
}

}  // namespace
