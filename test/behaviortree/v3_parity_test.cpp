// Tiny trees whose statuses and outputs are those the library's version 3 gives for them.
#include <gtest/gtest.h>

#include <behaviortree_cpp_v3/bt_factory.h>
#include <behaviortree_cpp_v3/loggers/bt_cout_logger.h>
#include <behaviortree_cpp_v3/xml_parsing.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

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
    NodeStatus::SUCCESS, 0, {{"x", 5}}},
  ParityCase{"SetBlackboardCopiesAnIntEntry",
    [](BT::Blackboard & bb) {bb.set("n", 7);},
    R"(<Sequence><SetBlackboard output_key="m" value="{n}"/><Child/></Sequence>)",
    "", NodeStatus::SUCCESS, 1, {{"m", 7}, {"n", 7}}},
  // Only "ID", "name" and "_description" belong to the node itself; every other attribute names a
  // port (3.8.7 include/behaviortree_cpp_v3/basic_types.h:219-222).
  ParityCase{"TheDescriptionAttributeIsTheNodesOwn", Nothing,
    R"(<Sequence _description="checks nothing"><Child _description="a"/></Sequence>)",
    "", NodeStatus::SUCCESS, 1, {}},
  // "${key}" names a blackboard entry as "{key}" does, for reading and for writing.
  ParityCase{"DollarBraceReadsTheEntry",
    [](BT::Blackboard & bb) {bb.set("n", 7);},
    R"(<BlackboardCheckInt value_A="${n}" value_B="7"><Child/></BlackboardCheckInt>)",
    "", NodeStatus::SUCCESS, 1, {}},
  ParityCase{"DollarBraceWritesTheEntry", Nothing,
    R"(<WriteInt out="${x}"/>)", "", NodeStatus::SUCCESS, 0, {{"x", 5}}},
  // A SubTreePlus literal set before __autoremap is the subtree's own entry: the subtree reads
  // it, and the parent's entry of the same name keeps its value (and its type).
  ParityCase{"SubTreePlusLiteralBeforeAutoRemapLeavesTheParentsTextEntry",
    [](BT::Blackboard & bb) {bb.set("n", std::string("7"));},
    R"(<SubTreePlus ID="Sub" n="42" __autoremap="true"/>)",
    R"(<BehaviorTree ID="Sub">
         <BlackboardCheckInt value_A="{n}" value_B="42"><Child/></BlackboardCheckInt>
       </BehaviorTree>)",
    NodeStatus::SUCCESS, 1, {{"n", 7}}},
  ParityCase{"SubTreePlusLiteralBeforeAutoRemapLeavesTheParentsTypedEntry",
    [](BT::Blackboard & bb) {bb.set("n", 7);},
    R"(<SubTreePlus ID="Sub" n="42" __autoremap="true"/>)",
    R"(<BehaviorTree ID="Sub">
         <BlackboardCheckInt value_A="{n}" value_B="42"><Child/></BlackboardCheckInt>
       </BehaviorTree>)",
    NodeStatus::SUCCESS, 1, {{"n", 7}}}
), [](const ::testing::TestParamInfo<ParityCase> & info) {return info.param.title;});

// A stateful action that counts its starts and halts; each start answers `first`, each later
// tick `then`.
struct Starts
{
  std::map<std::string, int> starts;
  std::map<std::string, int> halts;
};

class CountedStateful : public BT::StatefulActionNode
{
public:
  CountedStateful(const std::string & name, const BT::NodeConfiguration & config,
    std::shared_ptr<Starts> starts, NodeStatus first, NodeStatus then = NodeStatus::RUNNING)
  : BT::StatefulActionNode(name, config), starts_(std::move(starts)), first_(first),
    then_(then) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus onStart() override
  {
    starts_->starts[registrationName()]++;
    return first_;
  }
  NodeStatus onRunning() override {return then_;}
  void onHalted() override {starts_->halts[registrationName()]++;}

private:
  std::shared_ptr<Starts> starts_;
  NodeStatus first_;
  NodeStatus then_;
};

struct TicksCase
{
  std::string title;
  // Passes, Fails: guards that finish at their start; SlowPasses, SlowFails: guards that run one
  // tick first; Busy keeps running
  std::string body;
  int ticks;
  NodeStatus last;
  std::map<std::string, int> starts;
  std::map<std::string, int> halts;
};

void PrintTo(const TicksCase & tc, std::ostream * os) {*os << tc.title;}

class SameAsV3OverTicks : public ::testing::TestWithParam<TicksCase> {};

TEST_P(SameAsV3OverTicks, StartsAndHalts)
{
  const TicksCase & tc = GetParam();
  auto starts = std::make_shared<Starts>();
  BT::BehaviorTreeFactory factory;
  const auto add = [&](const std::string & id, NodeStatus first,
      NodeStatus then = NodeStatus::RUNNING) {
      factory.registerBuilder(BT::CreateManifest<CountedStateful>(id),
        [starts, first, then](const std::string & name, const BT::NodeConfiguration & config) {
          return std::make_unique<CountedStateful>(name, config, starts, first, then);
        });
    };
  add("Passes", NodeStatus::SUCCESS);
  add("Fails", NodeStatus::FAILURE);
  add("Busy", NodeStatus::RUNNING);
  add("SlowPasses", NodeStatus::RUNNING, NodeStatus::SUCCESS);
  add("SlowFails", NodeStatus::RUNNING, NodeStatus::FAILURE);
  auto tree = factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
      "<BehaviorTree ID=\"Main\">" + tc.body + "</BehaviorTree></root>");
  NodeStatus last = NodeStatus::IDLE;
  for (int i = 0; i < tc.ticks; i++) {
    last = tree.tickRoot();
  }
  EXPECT_EQ(last, tc.last);
  EXPECT_EQ(starts->starts, tc.starts);
  EXPECT_EQ(starts->halts, tc.halts);
}

INSTANTIATE_TEST_SUITE_P(Trees, SameAsV3OverTicks, ::testing::Values(
  // A reactive control asks a finished guard again at every tick.
  TicksCase{"ReactiveSequenceStartsItsGuardAtEveryTick",
    "<ReactiveSequence><Passes/><Busy/></ReactiveSequence>", 3, NodeStatus::RUNNING,
    {{"Passes", 3}, {"Busy", 1}}, {}},
  TicksCase{"ReactiveFallbackStartsItsGuardAtEveryTick",
    "<ReactiveFallback><Fails/><Busy/></ReactiveFallback>", 3, NodeStatus::RUNNING,
    {{"Fails", 3}, {"Busy", 1}}, {}},
  // A running child halts every other one (3.8.7 src/controls/reactive_sequence.cpp:44-50): a
  // guard that runs for a tick when asked again halts the action behind it, which starts afresh
  // once the guard has passed.
  TicksCase{"ReactiveSequenceHaltsTheActionWhileItsGuardRuns",
    "<ReactiveSequence><SlowPasses/><Busy/></ReactiveSequence>", 4, NodeStatus::RUNNING,
    {{"SlowPasses", 2}, {"Busy", 2}}, {{"Busy", 1}}},
  TicksCase{"ReactiveFallbackHaltsTheActionWhileItsGuardRuns",
    "<ReactiveFallback><SlowFails/><Busy/></ReactiveFallback>", 4, NodeStatus::RUNNING,
    {{"SlowFails", 2}, {"Busy", 2}}, {{"Busy", 1}}},
  // The memory of a plain sequence keeps a finished guard finished.
  TicksCase{"SequenceStartsItsGuardOnce",
    "<Sequence><Passes/><Busy/></Sequence>", 3, NodeStatus::RUNNING,
    {{"Passes", 1}, {"Busy", 1}}, {}},
  // Each control and decorator's reset rule, one tiny tree each.
  TicksCase{"SequenceStarResumesAtTheChildThatFailed",
    "<SequenceStar><Passes/><Fails/></SequenceStar>", 2, NodeStatus::FAILURE,
    {{"Passes", 1}, {"Fails", 2}}, {}},
  TicksCase{"RetryStartsItsChildAgainAfterEachFailure",
    R"(<RetryUntilSuccessful num_attempts="3"><Fails/></RetryUntilSuccessful>)", 1,
    NodeStatus::FAILURE, {{"Fails", 3}}, {}},
  TicksCase{"RepeatStartsItsChildAgainAfterEachSuccess",
    R"(<Repeat num_cycles="3"><Passes/></Repeat>)", 1, NodeStatus::SUCCESS,
    {{"Passes", 3}}, {}},
  TicksCase{"KeepRunningUntilFailureStartsItsChildAgainAfterSuccess",
    "<KeepRunningUntilFailure><Passes/></KeepRunningUntilFailure>", 3, NodeStatus::RUNNING,
    {{"Passes", 3}}, {}},
  TicksCase{"ParallelDoesNotTickAFinishedChildAgain",
    R"(<Parallel success_threshold="2" failure_threshold="1"><Passes/><Busy/></Parallel>)", 3,
    NodeStatus::RUNNING, {{"Passes", 1}, {"Busy", 1}}, {}},
  TicksCase{"ParallelHaltsTheRunningChildrenWhenItSucceeds",
    R"(<Parallel success_threshold="1" failure_threshold="1"><Busy/><SlowPasses/></Parallel>)",
    2, NodeStatus::SUCCESS, {{"Busy", 1}, {"SlowPasses", 1}}, {{"Busy", 1}}},
  TicksCase{"IfThenElseDoesNotAskItsConditionWhileTheBranchRuns",
    "<IfThenElse><Passes/><Busy/><Busy/></IfThenElse>", 3, NodeStatus::RUNNING,
    {{"Passes", 1}, {"Busy", 1}}, {}},
  TicksCase{"ForceFailureStartsItsChildAgainAtEachTick",
    "<Sequence><ForceSuccess><Fails/></ForceSuccess><ForceFailure><Passes/></ForceFailure>"
    "</Sequence>", 2, NodeStatus::FAILURE, {{"Fails", 2}, {"Passes", 2}}, {}}
), [](const ::testing::TestParamInfo<TicksCase> & info) {return info.param.title;});



struct Spot
{
  double x = 0;
  double y = 0;
};

// SetBlackboard copies an entry of any type, not only text.
TEST(SameAsV3Blackboard, SetBlackboardCopiesAnEntryOfAnyType)
{
  BT::BehaviorTreeFactory factory;
  auto blackboard = BT::Blackboard::create();
  blackboard->set("from", Spot{1.5, -2.0});
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SetBlackboard output_key="to" value="{from}"/></BehaviorTree>
      </root>)", blackboard);
  ASSERT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
  const Spot copied = blackboard->get<Spot>("to");
  EXPECT_EQ(copied.x, 1.5);
  EXPECT_EQ(copied.y, -2.0);
}

// Port information read through a subtree's remapped key is the parent entry's.
TEST(SameAsV3Blackboard, PortInfoOfARemappedKeyIsTheParentEntrys)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<WriteInt>("WriteInt");
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SubTree ID="Sub" y="x"/></BehaviorTree>
      <BehaviorTree ID="Sub"><WriteInt out="{y}"/></BehaviorTree></root>)");
  ASSERT_EQ(tree.blackboard_stack.size(), 2u);
  const BT::PortInfo * inner = tree.blackboard_stack[1]->portInfo("y");
  ASSERT_NE(inner, nullptr);
  ASSERT_NE(inner->type(), nullptr);
  EXPECT_EQ(*inner->type(), typeid(int));
  EXPECT_EQ(inner, tree.blackboard_stack[0]->portInfo("x"));
}

template<const char * kName>
class PortNamed : public BT::SyncActionNode
{
public:
  PortNamed(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>(kName)};}
  NodeStatus tick() override {return NodeStatus::SUCCESS;}
};

constexpr char kPortName[] = "name";
constexpr char kPortID[] = "ID";
constexpr char kPortValue[] = "value";

// The attributes a tree file gives the node itself are no port names: a port named so is refused
// where it is made (3.8.7 include/behaviortree_cpp_v3/basic_types.h:278-281).
TEST(SameAsV3Ports, NameIdAndDescriptionAreRefusedAsPortNames)
{
  BT::BehaviorTreeFactory factory;
  EXPECT_THROW(factory.registerNodeType<PortNamed<kPortName>>("A"), std::runtime_error);
  EXPECT_THROW(factory.registerNodeType<PortNamed<kPortID>>("B"), std::runtime_error);
  EXPECT_THROW(factory.registerSimpleAction("C", [](BT::TreeNode &) {return NodeStatus::SUCCESS;},
    {BT::InputPort<int>("ID")}), std::runtime_error);
  EXPECT_THROW(BT::InputPort<int>("_description"), std::runtime_error);
  EXPECT_NO_THROW(factory.registerNodeType<PortNamed<kPortValue>>("E"));
  EXPECT_EQ(factory.builders().count("A") + factory.builders().count("C"), 0u);
}

constexpr char kPortUnderscore[] = "_speed";
constexpr char kPortDigit[] = "2nd_speed";

// Succeeds when its port reads 3.
template<const char * kName>
class ReadsThree : public BT::SyncActionNode
{
public:
  ReadsThree(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>(kName)};}
  NodeStatus tick() override
  {
    const auto value = getInput<int>(kName);
    return value && value.value() == 3 ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
  }
};

// Only "ID", "name" and "_description" are reserved (3.8.7 include/behaviortree_cpp_v3/
// basic_types.h:219-222): a port whose name starts with "_" or a digit registers, and the tree
// file sets the one with "_".
TEST(SameAsV3Ports, NamesStartingWithAnUnderscoreOrADigitRegisterAndRun)
{
  BT::BehaviorTreeFactory factory;
  EXPECT_NO_THROW(factory.registerNodeType<ReadsThree<kPortUnderscore>>("Fast"));
  EXPECT_NO_THROW(factory.registerNodeType<PortNamed<kPortDigit>>("Second"));
  EXPECT_NO_THROW(factory.registerSimpleAction("Slow",
    [](BT::TreeNode &) {return NodeStatus::SUCCESS;}, {BT::InputPort<int>("_speed", 5, "")}));
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Fast _speed="3"/></BehaviorTree></root>)");
  EXPECT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
}

// Any other attribute of a node names one of its ports, one starting with "_" too: a node without
// that port refuses the tree (3.8.7 src/xml_parsing.cpp, createNodeFromXML: every attribute that
// is no reserved name is remapped, "Possible typo?").
TEST(SameAsV3Parser, AnAttributeThatIsNoPortOfTheNodeRefusesTheTree)
{
  BT::BehaviorTreeFactory factory;
  factory.registerSimpleAction("Child", [](BT::TreeNode &) {return NodeStatus::SUCCESS;});
  for (const std::string attribute : {"_note", "__private", "speed"}) {
    SCOPED_TRACE(attribute);
    EXPECT_THROW(factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
        "<BehaviorTree ID=\"Main\"><Sequence><Child " + attribute + "=\"a\"/></Sequence>"
        "</BehaviorTree></root>"), BT::RuntimeError);
  }
}

TEST(SameAsV3Factory, RegisteredTreesAreListedInNameOrder)
{
  BT::BehaviorTreeFactory factory;
  factory.registerBehaviorTreeFromText(R"(<root>
      <BehaviorTree ID="Zeta"><AlwaysSuccess/></BehaviorTree>
      <BehaviorTree ID="Alpha"><AlwaysSuccess/></BehaviorTree>
      <BehaviorTree ID="Mid"><AlwaysSuccess/></BehaviorTree></root>)");
  EXPECT_EQ(factory.registeredBehaviorTrees(),
    (std::vector<std::string>{"Alpha", "Mid", "Zeta"}));
}

// The console logger's lines without time stamps and colours: "name PREVIOUS -> STATUS".
std::vector<std::string> LoggedLines(const std::string & printed)
{
  std::vector<std::string> lines;
  std::istringstream in(printed);
  std::string line;
  while (std::getline(in, line)) {
    std::string plain;
    for (size_t i = 0; i < line.size(); i++) {
      if (line[i] == '\x1b') {
        i = line.find('m', i);
        continue;
      }
      plain += line[i];
    }
    std::istringstream words(plain.substr(plain.find(':') + 1));
    std::string name, previous, arrow, status;
    words >> name >> previous >> arrow >> status;
    lines.push_back(name + " " + previous + " -> " + status);
  }
  return lines;
}

// A finished subtree goes back to IDLE before the SubTree node reports its own end.
TEST(SameAsV3Logger, ASubTreeResetsItsTreeBeforeItEnds)
{
  BT::BehaviorTreeFactory factory;
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SubTree ID="Sub" name="sub"/></BehaviorTree>
      <BehaviorTree ID="Sub"><Sequence name="inner"><AlwaysSuccess name="leaf"/></Sequence>
      </BehaviorTree></root>)");
  ::testing::internal::CaptureStdout();
  {
    BT::StdCoutLogger logger(tree);
    tree.tickRoot();
  }
  EXPECT_EQ(LoggedLines(::testing::internal::GetCapturedStdout()), (std::vector<std::string>{
      "Sub IDLE -> RUNNING",
      "inner IDLE -> RUNNING",
      "leaf IDLE -> SUCCESS",
      "leaf SUCCESS -> IDLE",
      "inner RUNNING -> SUCCESS",
      "inner SUCCESS -> IDLE",
      "Sub RUNNING -> SUCCESS",
      "Sub SUCCESS -> IDLE"}));
}

TEST(SameAsV3Blackboard, DebugMessageSaysOfEachEntryItsTypeAndWhetherItHoldsAValue)
{
  auto blackboard = BT::Blackboard::create();
  blackboard->set("count", 3);
  blackboard->setPortInfo("goal", BT::PortInfo(BT::PortDirection::INPUT, typeid(double), {}));
  auto child = BT::Blackboard::create(blackboard);
  child->addSubtreeRemapping("inner", "count");
  std::ostringstream printed;
  std::streambuf * saved = std::cout.rdbuf(printed.rdbuf());
  blackboard->debugMessage();
  std::cout << "--\n";
  child->debugMessage();
  std::cout.rdbuf(saved);
  std::vector<std::string> lines;
  std::istringstream in(printed.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(lines, (std::vector<std::string>{
      "count (int) -> full", "goal (double) -> empty", "--"}));
}

// Reads an int input port.
class ReadInt : public BT::SyncActionNode
{
public:
  ReadInt(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>("in")};}
  BT::NodeStatus tick() override
  {
    return getInput<int>("in") ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
  }
};

// The subtree-remapping example: the subtree's blackboard holds the keys its nodes use through
// the remapping, each shown as remapped to its parent entry, as the example prints them.
TEST(SameAsV3Blackboard, ASubtreesBlackboardListsTheKeysItUsesThroughRemapping)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ReadInt>("ReadInt");
  factory.registerNodeType<WriteInt>("WriteInt");
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Sequence>
        <SetBlackboard output_key="move_goal" value="3"/>
        <SubTree ID="MoveRobot" target="move_goal" output="move_result"/>
        <ReadInt in="{move_result}"/>
      </Sequence></BehaviorTree>
      <BehaviorTree ID="MoveRobot"><Sequence>
        <ReadInt in="{target}"/><WriteInt out="{output}"/>
      </Sequence></BehaviorTree></root>)");
  ASSERT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
  ASSERT_EQ(tree.blackboard_stack.size(), 2u);
  std::vector<std::string> keys;
  for (const auto key : tree.blackboard_stack[1]->getKeys()) {
    keys.emplace_back(key);
  }
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"output", "target"}));

  std::ostringstream printed;
  std::streambuf * saved = std::cout.rdbuf(printed.rdbuf());
  tree.blackboard_stack[1]->debugMessage();
  std::cout.rdbuf(saved);
  std::vector<std::string> lines;
  std::istringstream in(printed.str());
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
      "output (int) -> remapped to parent [move_result]",
      "target (int) -> remapped to parent [move_goal]"}));
}

// What xml_parsing.h declares besides XMLParser and VerifyXML, found the way a program's call
// finds it (through the factory argument).
template <typename F, typename = void>
struct HasWriteTreeNodesModelXML : std::false_type {};
template <typename F>
struct HasWriteTreeNodesModelXML<F,
  std::void_t<decltype(writeTreeNodesModelXML(std::declval<const F &>()))>>
  : std::true_type {};
template <typename F, typename = void>
struct HasBuildTreeFromText : std::false_type {};
template <typename F>
struct HasBuildTreeFromText<F, std::void_t<decltype(buildTreeFromText(std::declval<const F &>(),
  std::string(), BT::Blackboard::create()))>> : std::true_type {};
template <typename F, typename = void>
struct HasBuildTreeFromFile : std::false_type {};
template <typename F>
struct HasBuildTreeFromFile<F, std::void_t<decltype(buildTreeFromFile(std::declval<const F &>(),
  std::string(), BT::Blackboard::create()))>> : std::true_type {};

// A program that includes xml_parsing.h to write the node models for the editor, or to build a
// tree from a text or file in one call, compiles against it.
TEST(SameAsV3Parser, XmlParsingHasTheModelWriterAndTheOneCallBuilders)
{
  EXPECT_TRUE(HasWriteTreeNodesModelXML<BT::BehaviorTreeFactory>::value)
    << "writeTreeNodesModelXML(factory)";
  EXPECT_TRUE(HasBuildTreeFromText<BT::BehaviorTreeFactory>::value)
    << "buildTreeFromText(factory, text, blackboard)";
  EXPECT_TRUE(HasBuildTreeFromFile<BT::BehaviorTreeFactory>::value)
    << "buildTreeFromFile(factory, path, blackboard)";
}

template <typename N, typename = void>
struct HasRawPortValue : std::false_type {};
template <typename N>
struct HasRawPortValue<N, std::void_t<decltype(std::declval<const N &>().getRawPortValue(
  std::string()))>> : std::true_type {};

// The raw text of a port, as programs written for the library read it.
TEST(SameAsV3Program, TheRawPortValueExists)
{
  EXPECT_TRUE(HasRawPortValue<BT::TreeNode>::value) << "TreeNode::getRawPortValue(key)";
}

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


// Succeeds at its third tick after the start.
class ThreeSteps : public BT::StatefulActionNode
{
public:
  ThreeSteps(const std::string & name, const BT::NodeConfiguration & config)
  : BT::StatefulActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus onStart() override
  {
    steps_ = 0;
    return NodeStatus::RUNNING;
  }
  NodeStatus onRunning() override
  {
    return ++steps_ == 3 ? NodeStatus::SUCCESS : NodeStatus::RUNNING;
  }
  void onHalted() override {}

private:
  int steps_ = 0;
};

// Runs one tick, then succeeds.
class TakesATick : public BT::StatefulActionNode
{
public:
  TakesATick(const std::string & name, const BT::NodeConfiguration & config)
  : BT::StatefulActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus onStart() override {return NodeStatus::RUNNING;}
  NodeStatus onRunning() override {return NodeStatus::SUCCESS;}
  void onHalted() override {}
};

// Behind a guard that runs for a tick each time it is asked, the action is halted whenever the
// guard runs and starts afresh once it has passed (3.8.7 src/controls/reactive_sequence.cpp:
// 44-50), so an action that needs three ticks in a row never ends.
TEST(SameAsV3Reactive, AnActionBehindAGuardThatRunsForATickNeverEnds)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ThreeSteps>("ThreeSteps");
  factory.registerNodeType<TakesATick>("TakesATick");
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><ReactiveSequence><TakesATick/><ThreeSteps/></ReactiveSequence>
      </BehaviorTree></root>)");
  NodeStatus status = NodeStatus::RUNNING;
  int ticks = 0;
  while (status == NodeStatus::RUNNING && ticks < 40) {
    status = tree.tickRoot();
    ticks++;
  }
  EXPECT_EQ(status, NodeStatus::RUNNING) << "ended after " << ticks << " ticks";
}

// ReactiveSequence::EnableException and ReactiveFallback::EnableException switch on a LogicError
// for a second child that answers RUNNING while the node runs (3.8.7
// src/controls/reactive_fallback.cpp:51-59); it is off until a program switches it on.
template <typename N, typename = void>
struct HasEnableException : std::false_type {};
template <typename N>
struct HasEnableException<N, std::void_t<decltype(N::EnableException(true))>>
  : std::true_type {};

template <typename ReactiveT>
void EnableException(bool enable)
{
  if constexpr (HasEnableException<ReactiveT>::value) {
    ReactiveT::EnableException(enable);
  }
}

template<typename ReactiveT>
class ReactiveException : public ::testing::Test
{
protected:
  void TearDown() override {EnableException<ReactiveT>(false);}
};

using ReactiveKinds = ::testing::Types<BT::ReactiveSequence, BT::ReactiveFallback>;
TYPED_TEST_SUITE(ReactiveException, ReactiveKinds);

TYPED_TEST(ReactiveException, ASecondRunningChildThrowsOnlyWhenEnabled)
{
  const bool sequence = std::is_same<TypeParam, BT::ReactiveSequence>::value;
  const std::string tag = sequence ? "ReactiveSequence" : "ReactiveFallback";
  const std::string guard = sequence ? "<TakesATick/>" : "<Inverter><TakesATick/></Inverter>";
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ThreeSteps>("ThreeSteps");
  factory.registerNodeType<TakesATick>("TakesATick");
  const std::string text = "<root main_tree_to_execute=\"Main\"><BehaviorTree ID=\"Main\"><" +
    tag + ">" + guard + "<ThreeSteps/></" + tag + "></BehaviorTree></root>";
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    EnableException<TypeParam>(enabled);
    auto tree = factory.createTreeFromText(text);
    ASSERT_EQ(tree.tickRoot(), NodeStatus::RUNNING);  // the guard runs
    if (enabled) {
      EXPECT_THROW(tree.tickRoot(), BT::LogicError);  // then the action behind it
    } else {
      EXPECT_EQ(tree.tickRoot(), NodeStatus::RUNNING);
    }
    // Halted, the node forgets which child ran first.
    tree.haltTree();
    ASSERT_EQ(tree.tickRoot(), NodeStatus::RUNNING);
  }
}

// Works on its own thread until a halt is asked, then reports `end`.
class UntilHalted : public BT::AsyncActionNode
{
public:
  UntilHalted(const std::string & name, const BT::NodeConfiguration & config, NodeStatus end)
  : BT::AsyncActionNode(name, config), end_(end) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus tick() override
  {
    while (!isHaltRequested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return end_;
  }

private:
  NodeStatus end_;
};

struct HaltCase
{
  std::string title;
  std::string body;     // the tree; <Work/> is the action
  int ticks;            // ticks before the halt comes
  bool halt_tree;       // haltTree() halts it, or the tree's own next tick
};

void PrintTo(const HaltCase & tc, std::ostream * os) {*os << tc.title;}

class AsyncHalt : public ::testing::TestWithParam<std::tuple<HaltCase, NodeStatus>> {};

// An action halted while it runs goes from RUNNING to IDLE: what its tick returns after the halt
// was asked is never its status (3.8.7 src/action_node.cpp:173-176), so no logger or status
// subscriber sees it finish.
TEST_P(AsyncHalt, GoesFromRunningToIdle)
{
  const auto & [tc, end] = GetParam();
  BT::BehaviorTreeFactory factory;
  const NodeStatus reported = end;
  factory.registerBuilder(BT::CreateManifest<UntilHalted>("Work"),
    [reported](const std::string & name, const BT::NodeConfiguration & config) {
      return std::make_unique<UntilHalted>(name, config, reported);
    });
  int guard_ticks = 0;
  factory.registerSimpleCondition("PassesOnce", [&guard_ticks](BT::TreeNode &) {
      return ++guard_ticks == 1 ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
    });
  auto tree = factory.createTreeFromText(
    "<root main_tree_to_execute=\"Main\"><BehaviorTree ID=\"Main\">" + tc.body +
    "</BehaviorTree></root>");
  BT::TreeNode * work = nullptr;
  for (const auto & node : tree.nodes) {
    if (node->registrationName() == "Work") {
      work = node.get();
    }
  }
  ASSERT_NE(work, nullptr);
  std::mutex mutex;
  std::vector<std::pair<NodeStatus, NodeStatus>> seen;
  auto subscription = work->subscribeToStatusChange(
    [&](BT::TimePoint, const BT::TreeNode &, NodeStatus from, NodeStatus to) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.emplace_back(from, to);
    });
  for (int i = 0; i < tc.ticks; i++) {
    ASSERT_EQ(tree.tickRoot(), NodeStatus::RUNNING);
  }
  if (tc.halt_tree) {
    tree.haltTree();
  } else {
    tree.tickRoot();
  }
  EXPECT_EQ(work->status(), NodeStatus::IDLE);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::pair<NodeStatus, NodeStatus>>{
      {NodeStatus::IDLE, NodeStatus::RUNNING}, {NodeStatus::RUNNING, NodeStatus::IDLE}}));
}

INSTANTIATE_TEST_SUITE_P(
  HaltedBy, AsyncHalt,
  ::testing::Combine(
    ::testing::Values(
      HaltCase{"HaltTree", "<Work/>", 1, true},
      HaltCase{"ReactiveGuard", "<ReactiveSequence><PassesOnce/><Work/></ReactiveSequence>", 1,
        false}),
    ::testing::Values(NodeStatus::SUCCESS, NodeStatus::FAILURE)),
  [](const ::testing::TestParamInfo<std::tuple<HaltCase, NodeStatus>> & info) {
    return std::get<0>(info.param).title + BT::toStr(std::get<1>(info.param));
  });

// splitString gives no part for an empty text and none after a trailing separator (3.8.7
// src/basic_types.cpp:267-285), so a list port reads "" as an empty list.
TEST(SameAsV3Strings, SplitStringLeavesNoPartAfterTheLastSeparator)
{
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
    {"", {}}, {"1;2;", {"1", "2"}}, {";1", {"", "1"}}, {"1;;2", {"1", "", "2"}},
    {"1;2", {"1", "2"}}, {";", {""}}};
  for (const auto & [text, parts] : cases) {
    std::vector<std::string> split;
    for (const auto part : BT::splitString(text, ';')) {
      split.emplace_back(part);
    }
    EXPECT_EQ(split, parts) << '"' << text << '"';
  }
}

// Reads an int list port into the entry "read".
class ReadList : public BT::SyncActionNode
{
public:
  ReadList(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<std::vector<int>>("in")};}
  NodeStatus tick() override
  {
    const auto list = getInput<std::vector<int>>("in");
    if (!list) {
      return NodeStatus::FAILURE;
    }
    config().blackboard->set("read", static_cast<int>(list.value().size()));
    return NodeStatus::SUCCESS;
  }
};

TEST(SameAsV3Strings, AListPortReadsAnEmptyTextAndATrailingSeparator)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<ReadList>("ReadList");
  for (const auto & [text, size] : std::vector<std::pair<std::string, int>>{{"", 0}, {"1;2;", 2}}) {
    SCOPED_TRACE(text);
    auto blackboard = BT::Blackboard::create();
    auto tree = factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
        "<BehaviorTree ID=\"Main\"><ReadList in=\"" + text + "\"/></BehaviorTree></root>",
        blackboard);
    ASSERT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
    EXPECT_EQ(blackboard->get<int>("read"), size);
  }
}

template <typename N, typename = void>
struct HasResetChildren : std::false_type {};
template <typename N>
struct HasResetChildren<N, std::void_t<decltype(std::declval<N &>().resetChildren())>>
  : std::true_type {};
template <typename N, typename = void>
struct HasResetChild : std::false_type {};
template <typename N>
struct HasResetChild<N, std::void_t<decltype(std::declval<N &>().resetChild())>>
  : std::true_type {};
template <typename S, typename = void>
struct HasStatusCompleted : std::false_type {};
template <typename S>
struct HasStatusCompleted<S, std::void_t<decltype(StatusCompleted(std::declval<S>()))>>
  : std::true_type {};

// StatusCompleted of each status.
template <typename S>
std::vector<bool> Completed(const std::vector<S> & statuses)
{
  std::vector<bool> completed;
  if constexpr (HasStatusCompleted<S>::value) {
    for (const S status : statuses) {
      completed.push_back(StatusCompleted(status));
    }
  }
  return completed;
}

// Halts the node's running children through the call 3.8.7 names for it.
template <typename NodeT>
void ResetThrough(NodeT & node)
{
  if constexpr (HasResetChildren<NodeT>::value) {
    node.resetChildren();
  } else if constexpr (HasResetChild<NodeT>::value) {
    node.resetChild();
  }
}

// Ticks its one child and, when the child still runs at the second tick, halts it through the
// call of its kind (ControlNode or DecoratorNode) and succeeds.
template <typename BaseT>
class Resetting : public BaseT
{
public:
  Resetting(const std::string & name, const BT::NodeConfiguration & config)
  : BaseT(name, config) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus tick() override
  {
    if (Child().executeTick() == NodeStatus::RUNNING && ++ticks_ == 2) {
      ResetThrough(static_cast<BaseT &>(*this));
      return NodeStatus::SUCCESS;
    }
    return NodeStatus::RUNNING;
  }

private:
  BT::TreeNode & Child()
  {
    if constexpr (std::is_base_of<BT::ControlNode, BaseT>::value) {
      return *this->children_nodes_.front();
    } else {
      return *this->child_node_;
    }
  }

  int ticks_ = 0;
};

// Calls of the 3.8.7 API that version 3.8 programs make: ControlNode::resetChildren() and
// DecoratorNode::resetChild() halt a running child and set it back to IDLE, and
// BT::StatusCompleted tells an end from IDLE and RUNNING.
TEST(SameAsV3Program, ResetChildrenResetChildAndStatusCompletedExist)
{
  EXPECT_TRUE(HasResetChildren<BT::ControlNode>::value) << "ControlNode::resetChildren()";
  EXPECT_TRUE(HasResetChild<BT::DecoratorNode>::value) << "DecoratorNode::resetChild()";
  EXPECT_TRUE(HasStatusCompleted<BT::NodeStatus>::value) << "BT::StatusCompleted(status)";
  EXPECT_EQ(Completed<NodeStatus>(
      {NodeStatus::SUCCESS, NodeStatus::FAILURE, NodeStatus::RUNNING, NodeStatus::IDLE}),
    (std::vector<bool>{true, true, false, false}));
  auto starts = std::make_shared<Starts>();
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<Resetting<BT::ControlNode>>("ResettingControl");
  factory.registerNodeType<Resetting<BT::DecoratorNode>>("ResettingDecorator");
  factory.registerBuilder(BT::CreateManifest<CountedStateful>("Busy"),
    [starts](const std::string & name, const BT::NodeConfiguration & config) {
      return std::make_unique<CountedStateful>(name, config, starts, NodeStatus::RUNNING);
    });
  for (const std::string node : {"ResettingControl", "ResettingDecorator"}) {
    SCOPED_TRACE(node);
    starts->halts.clear();
    auto tree = factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
        "<BehaviorTree ID=\"Main\"><" + node + "><Busy/></" + node + "></BehaviorTree></root>");
    ASSERT_EQ(tree.tickRoot(), NodeStatus::RUNNING);
    ASSERT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
    EXPECT_EQ(starts->halts["Busy"], 1);
    EXPECT_EQ(tree.nodes.back()->status(), NodeStatus::IDLE);
  }
}

// With no tree named, a parser builds the main tree the first text loaded names, not a tree of a
// text loaded after it.
TEST(SameAsV3Parser, TheMainTreeIsTheOneTheFirstTextNames)
{
  BT::BehaviorTreeFactory factory;
  BT::XMLParser parser(factory);
  parser.loadFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Inverter><SubTree ID="Part"/></Inverter></BehaviorTree></root>)");
  parser.loadFromText(R"(<root><BehaviorTree ID="Part"><AlwaysFailure/></BehaviorTree></root>)");
  auto tree = parser.instantiateTree(BT::Blackboard::create());
  ASSERT_NE(tree.rootNode(), nullptr);
  EXPECT_EQ(tree.rootNode()->registrationName(), "Inverter");
  EXPECT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
}

// Loading checks the text against the factory's node types: a text naming an unknown node is
// refused and none of its trees is kept.
TEST(SameAsV3Parser, LoadingATextWithAnUnknownNodeFailsAndKeepsNothing)
{
  BT::BehaviorTreeFactory factory;
  BT::XMLParser parser(factory);
  EXPECT_THROW(parser.loadFromText(R"(<root main_tree_to_execute="A">
      <BehaviorTree ID="A"><AlwaysSuccess/></BehaviorTree>
      <BehaviorTree ID="B"><NoSuchNode/></BehaviorTree></root>)"), BT::RuntimeError);
  EXPECT_TRUE(parser.registeredBehaviorTrees().empty());
}

TEST(SameAsV3Factory, RegisteringATextWithAnUnknownNodeFailsAndKeepsNothing)
{
  BT::BehaviorTreeFactory factory;
  EXPECT_THROW(factory.registerBehaviorTreeFromText(R"(<root main_tree_to_execute="A">
      <BehaviorTree ID="A"><AlwaysSuccess/></BehaviorTree>
      <BehaviorTree ID="B"><NoSuchNode/></BehaviorTree></root>)"), BT::RuntimeError);
  EXPECT_TRUE(factory.registeredBehaviorTrees().empty());
}

// VerifyXML checks the nodes of one text; the trees its SubTrees name may be defined in another
// (an included file, or one registered before).
TEST(SameAsV3Parser, VerifyXmlTakesASubTreeDefinedElsewhere)
{
  BT::BehaviorTreeFactory factory;
  std::unordered_map<std::string, BT::NodeType> known;
  for (const auto & [id, manifest] : factory.manifests()) {
    known[id] = manifest.type;
  }
  EXPECT_NO_THROW(BT::VerifyXML(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Sequence><SubTree ID="Elsewhere"/></Sequence></BehaviorTree>
      </root>)", known));
}

// A SubTree node is known by the ID of its tree, whatever name the file gives it.
TEST(SameAsV3Factory, ASubTreeNodeIsNamedAfterItsTree)
{
  BT::BehaviorTreeFactory factory;
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SubTree ID="Sub" name="sub"/></BehaviorTree>
      <BehaviorTree ID="Sub"><AlwaysSuccess/></BehaviorTree></root>)");
  ASSERT_NE(tree.rootNode(), nullptr);
  EXPECT_EQ(tree.rootNode()->name(), "Sub");
}

// Only SubTree shares its parent's blackboard on request; a SubTreePlus always has its own.
TEST(SameAsV3Blackboard, SubTreePlusKeepsItsOwnBlackboardEvenWhenAskedToShare)
{
  BT::BehaviorTreeFactory factory;
  auto blackboard = BT::Blackboard::create();
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SubTreePlus ID="Sub" __shared_blackboard="true"/></BehaviorTree>
      <BehaviorTree ID="Sub"><SetBlackboard output_key="inner" value="1"/></BehaviorTree>
      </root>)", blackboard);
  ASSERT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
  EXPECT_EQ(blackboard->getAny("inner"), nullptr) << "the subtree wrote into its parent's entry";
}

// SetBlackboard copies the entry as it is, also onto an entry a port declared with another type.
TEST(SameAsV3Blackboard, SetBlackboardCopiesOntoAnEntryOfAnotherType)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<WriteInt>("WriteInt");
  auto blackboard = BT::Blackboard::create();
  blackboard->set("from", 2.5);
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Fallback>
        <SetBlackboard output_key="to" value="{from}"/><WriteInt out="{to}"/>
      </Fallback></BehaviorTree></root>)", blackboard);
  NodeStatus status = NodeStatus::IDLE;
  EXPECT_NO_THROW(status = tree.tickRoot());
  EXPECT_EQ(status, NodeStatus::SUCCESS);
  double copied = 0;
  EXPECT_NO_THROW(copied = blackboard->get<double>("to"));
  EXPECT_EQ(copied, 2.5);
}

// An entry a port declared but nobody wrote yet is copied as it is: empty.
TEST(SameAsV3Blackboard, SetBlackboardCopiesAnEntryThatHoldsNothingYet)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<WriteInt>("WriteInt");
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Fallback>
        <SetBlackboard output_key="to" value="{from}"/><WriteInt out="{from}"/>
      </Fallback></BehaviorTree></root>)");
  NodeStatus status = NodeStatus::IDLE;
  EXPECT_NO_THROW(status = tree.tickRoot());
  EXPECT_EQ(status, NodeStatus::SUCCESS);
}

// Without the key to write, copying an entry fails as the library's own error, like setting a text.
TEST(SameAsV3Blackboard, SetBlackboardWithoutOutputKeyFailsWithTheLibrarysError)
{
  BT::BehaviorTreeFactory factory;
  auto blackboard = BT::Blackboard::create();
  blackboard->set("from", 7);
  for (const std::string value : {"{from}", "7"}) {
    SCOPED_TRACE(value);
    auto tree = factory.createTreeFromText("<root main_tree_to_execute=\"Main\">"
        "<BehaviorTree ID=\"Main\"><SetBlackboard value=\"" + value + "\"/></BehaviorTree></root>",
        blackboard);
    EXPECT_THROW(tree.tickRoot(), BT::RuntimeError);
  }
}

// Two included files that include the same third one (a shared subtree) load: a tree met again
// through another include is the one already loaded, not a second definition.
TEST(SameAsV3Parser, AFileIncludedTwiceThroughTwoIncludesLoads)
{
  std::string dir = ::testing::TempDir() + "diamond_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const auto write = [&dir](const std::string & name, const std::string & text) {
      std::ofstream(dir + "/" + name) << text;
    };
  write("common.xml", R"(<root><BehaviorTree ID="Common"><AlwaysSuccess/></BehaviorTree></root>)");
  write("a.xml", R"(<root><include path="common.xml"/>
      <BehaviorTree ID="A"><SubTree ID="Common"/></BehaviorTree></root>)");
  write("b.xml", R"(<root><include path="common.xml"/>
      <BehaviorTree ID="B"><SubTree ID="Common"/></BehaviorTree></root>)");
  write("main.xml", R"(<root main_tree_to_execute="Main">
      <include path="a.xml"/><include path="b.xml"/>
      <BehaviorTree ID="Main"><Sequence><SubTree ID="A"/><SubTree ID="B"/></Sequence>
      </BehaviorTree></root>)");
  BT::BehaviorTreeFactory factory;
  NodeStatus status = NodeStatus::IDLE;
  EXPECT_NO_THROW(status = factory.createTreeFromFile(dir + "/main.xml").tickRoot());
  EXPECT_EQ(status, NodeStatus::SUCCESS);
  for (const char * name : {"common.xml", "a.xml", "b.xml", "main.xml"}) {
    ::unlink((dir + "/" + name).c_str());
  }
  ::rmdir(dir.c_str());
}

// Throws from its tick.
class Throws : public BT::SyncActionNode
{
public:
  Throws(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {};}
  NodeStatus tick() override {throw std::runtime_error("sensor gone");}
};

// A tick that throws leaves the tree to haltTree(); the next tick starts the sequence anew.
TEST(SameAsV3Exceptions, AfterAThrowAndHaltTheSequenceStartsFromItsFirstChild)
{
  BT::BehaviorTreeFactory factory;
  int ticks = 0;
  factory.registerSimpleAction("Child", [&ticks](BT::TreeNode &) {
      ticks++;
      return NodeStatus::SUCCESS;
    });
  factory.registerNodeType<Throws>("Throws");
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><SequenceStar><Child/><Throws/></SequenceStar></BehaviorTree>
      </root>)");
  EXPECT_THROW(tree.tickRoot(), std::runtime_error);
  tree.haltTree();
  EXPECT_EQ(tree.rootNode()->status(), NodeStatus::IDLE);
  EXPECT_THROW(tree.tickRoot(), std::runtime_error);
  EXPECT_EQ(ticks, 2);
}

// Reads a double input port.
class ReadDouble : public BT::SyncActionNode
{
public:
  ReadDouble(const std::string & name, const BT::NodeConfiguration & config)
  : BT::SyncActionNode(name, config) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<double>("in")};}
  NodeStatus tick() override
  {
    return getInput<double>("in") ? NodeStatus::SUCCESS : NodeStatus::FAILURE;
  }
};

// A key remapped through two subtree levels is one entry: written at the bottom, read at the
// top, and typed once for all levels.
TEST(SameAsV3Blackboard, AKeyRemappedThroughTwoSubtreesIsOneEntry)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<WriteInt>("WriteInt");
  factory.registerNodeType<ReadInt>("ReadInt");
  auto blackboard = BT::Blackboard::create();
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Sequence><SubTree ID="Mid" m="top"/><ReadInt in="{top}"/>
      </Sequence></BehaviorTree>
      <BehaviorTree ID="Mid"><SubTreePlus ID="Leaf" l="{m}"/></BehaviorTree>
      <BehaviorTree ID="Leaf"><WriteInt out="{l}"/></BehaviorTree></root>)", blackboard);
  EXPECT_EQ(tree.tickRoot(), NodeStatus::SUCCESS);
  EXPECT_EQ(blackboard->get<int>("top"), 5);
  const BT::PortInfo * top = blackboard->portInfo("top");
  ASSERT_NE(top, nullptr);
  ASSERT_NE(top->type(), nullptr);
  EXPECT_EQ(*top->type(), typeid(int));
}

// A port of another type on the same entry through remapping refuses the tree when it is built.
TEST(SameAsV3Blackboard, APortOfAnotherTypeThroughRemappingRefusesTheTree)
{
  BT::BehaviorTreeFactory factory;
  factory.registerNodeType<WriteInt>("WriteInt");
  factory.registerNodeType<ReadDouble>("ReadDouble");
  EXPECT_THROW(factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><Sequence><SubTree ID="Mid" m="top"/><ReadDouble in="{top}"/>
      </Sequence></BehaviorTree>
      <BehaviorTree ID="Mid"><SubTree ID="Leaf" l="m"/></BehaviorTree>
      <BehaviorTree ID="Leaf"><WriteInt out="{l}"/></BehaviorTree></root>)"),
    BT::RuntimeError);
}

// The console logger is one per program: a second one while the first lives is refused.
TEST(SameAsV3Logger, ASecondConsoleLoggerIsRefused)
{
  BT::BehaviorTreeFactory factory;
  auto tree = factory.createTreeFromText(R"(<root main_tree_to_execute="Main">
      <BehaviorTree ID="Main"><AlwaysSuccess/></BehaviorTree></root>)");
  BT::StdCoutLogger first(tree);
  EXPECT_THROW(BT::StdCoutLogger second(tree), BT::LogicError);
}

}  // namespace
}  // namespace v3_parity
