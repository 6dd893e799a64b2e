// The shape of the library's public introductory examples, built unchanged against the stand-in.
#include <gtest/gtest.h>

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/loggers/bt_cout_logger.h"
#include "behaviortree_cpp_v3/loggers/bt_file_logger.h"
#include "behaviortree_cpp_v3/loggers/bt_minitrace_logger.h"

#include <cstdio>
#include <fstream>

#include <sstream>

using namespace BT;

namespace
{

// Runs three example programs: a first tree with ports and a stateful action, a subtree with
// remapped ports, and a door-crossing tree watched by loggers. In the first two, nodes pass values
// through the blackboard and the speaking node appends what it reads to this stream, so its
// content shows both the values and the order of execution. Those two tests must empty the stream
// before they tick. The third keeps its state in an object bound to the nodes and checks the log
// files afterwards.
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
    // The result holds either the text or an error; the error explains why the port could not be
    // read and is passed on in the exception.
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
// Lets getInput turn port text into a Position2D. The specialization has to be declared before the
// first use that would instantiate the general template, which is why it stands ahead of
// MoveBaseAction.
template <> inline Position2D convertFromString(StringView str)
{
  auto parts = splitString(str, ';');
  // Exactly two parts are accepted: 1;2 gives x = 1 and y = 2, while 1 or 1;2;3 throws.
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

  // Reads the goal once per run and restarts the count, so a second run takes as many ticks as the
  // first.
  NodeStatus onStart() override
  {
    if (!getInput<Position2D>("goal", goal_)) {
      throw RuntimeError("missing required input [goal]");
    }
    steps_ = 0;
    return NodeStatus::RUNNING;
  }
  // The counter is raised before the comparison: calls one and two give 1 and 2 and answer
  // RUNNING, the third gives 3 and answers SUCCESS.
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
  g_said.str("");
  BehaviorTreeFactory factory;
  // The factory calls a condition with the node as argument, while CheckBattery takes none; the
  // bind object accepts the extra argument and drops it.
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
  // The cap of ten ticks keeps a tree that stays RUNNING from looping forever; the status check
  // after the loop then fails.
  while (status == NodeStatus::RUNNING && ticks < 10) {
    status = tree.tickRoot();
    tree.sleep(std::chrono::milliseconds(1));
    ticks++;
  }
  EXPECT_EQ(status, NodeStatus::SUCCESS);
  EXPECT_EQ(ticks, 4);  // onStart, then three onRunning
  // Each text appears once although the root was ticked four times: the outer Sequence resumes at
  // its running ReactiveSequence and does not tick the finished speakers again.
  EXPECT_EQ(g_said.str(), "hello;The answer is 42;");
}

// The subtree remapping example: plain names on a SubTree name the parent's entries.
const char * subtree_xml = R"(
<root main_tree_to_execute = "MainTree">
    <BehaviorTree ID="MainTree">
        <Sequence name="main_sequence">
            <SetBlackboard output_key="move_goal" value="1;2" />
            <SubTree ID="MoveRobot" target="move_goal" output="move_result" />
            <SaySomething message="{move_result}"/>
        </Sequence>
    </BehaviorTree>
    <BehaviorTree ID="MoveRobot">
        <Fallback name="move_robot_main">
            <SequenceStar>
                <MoveBase       goal="{target}"/>
                <SetBlackboard output_key="output" value="mission accomplished" />
            </SequenceStar>
            <ForceFailure>
                <SetBlackboard output_key="output" value="mission failed" />
            </ForceFailure>
        </Fallback>
    </BehaviorTree>
</root>
 )";

// The subtree reads target and writes output, which the SubTree element ties to move_goal and
// move_result in the parent. The goal therefore travels down and the result back up, where
// SaySomething reads it.
TEST(ExampleProgram, SubtreePortRemapping)
{
  g_said.str("");
  BehaviorTreeFactory factory;
  factory.registerNodeType<SaySomething>("SaySomething");
  factory.registerNodeType<MoveBaseAction>("MoveBase");
  auto tree = factory.createTreeFromText(subtree_xml);
  EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), NodeStatus::SUCCESS);
  EXPECT_EQ(g_said.str(), "mission accomplished;");
  // One blackboard for the main tree and one for MoveRobot. Asserted, because the next line
  // indexes into the list.
  ASSERT_EQ(tree.blackboard_stack.size(), 2u);
  // The entry was set as the text 1;2 in the main tree and reads back here as a Position2D.
  const auto goal = tree.blackboard_stack[0]->get<Position2D>("move_goal");
  EXPECT_DOUBLE_EQ(goal.x, 1.0);
  EXPECT_DOUBLE_EQ(goal.y, 2.0);
}

// The door-crossing example: subtrees, retries, simple conditions bound to an object, and the
// three loggers.
class CrossDoor
{
public:
  // The callbacks hold the object's address, so it must neither move nor be destroyed while a tree
  // built from this factory can still be ticked.
  void registerNodes(BehaviorTreeFactory & factory)
  {
    factory.registerSimpleCondition("IsDoorOpen", std::bind(&CrossDoor::IsDoorOpen, this));
    factory.registerSimpleAction("PassThroughDoor", std::bind(&CrossDoor::PassThroughDoor, this));
    factory.registerSimpleAction("OpenDoor", std::bind(&CrossDoor::OpenDoor, this));
    factory.registerSimpleCondition("IsDoorLocked", std::bind(&CrossDoor::IsDoorLocked, this));
    factory.registerSimpleAction("UnlockDoor", std::bind(&CrossDoor::UnlockDoor, this));
  }
  NodeStatus IsDoorOpen() {return open_ ? NodeStatus::SUCCESS : NodeStatus::FAILURE;}
  NodeStatus IsDoorLocked() {return locked_ ? NodeStatus::SUCCESS : NodeStatus::FAILURE;}
  // Fails for the first two calls and succeeds from the third on; the caller has to repeat it, as
  // the retry node in the XML does.
  NodeStatus UnlockDoor()
  {
    // The lock gives way on the third try.
    locked_ = ++unlock_tries_ < 3;
    return locked_ ? NodeStatus::FAILURE : NodeStatus::SUCCESS;
  }
  // Fails for as long as the door is locked, which makes the first pass through DoorClosed fail
  // even with its retries.
  NodeStatus OpenDoor()
  {
    if (locked_) {
      return NodeStatus::FAILURE;
    }
    open_ = true;
    return NodeStatus::SUCCESS;
  }
  NodeStatus PassThroughDoor() {return open_ ? NodeStatus::SUCCESS : NodeStatus::FAILURE;}

  int unlock_tries_ = 0;

private:
  bool open_ = false;
  bool locked_ = true;
};

// In the run, the first branch fails because the door is closed. DoorClosed then fails too:
// OpenDoor is tried four times against the lock. The third branch unlocks the door in three of its
// five allowed tries and runs DoorClosed again, where OpenDoor now succeeds and the door can be
// passed.
const char * crossdoor_xml = R"(
<root main_tree_to_execute = "MainTree">
    <BehaviorTree ID="DoorClosed">
        <Sequence name="door_closed_sequence">
            <Inverter>
                <IsDoorOpen/>
            </Inverter>
            <RetryUntilSuccessful num_attempts="4">
                <OpenDoor/>
            </RetryUntilSuccessful>
            <PassThroughDoor/>
        </Sequence>
    </BehaviorTree>
    <BehaviorTree ID="MainTree">
        <Fallback name="root_Fallback">
            <Sequence name="door_open_sequence">
                <IsDoorOpen/>
                <PassThroughDoor/>
            </Sequence>
            <SubTree ID="DoorClosed"/>
            <Sequence name="unlock_and_pass">
                <RetryUntilSuccessful num_attempts="5">
                    <UnlockDoor/>
                </RetryUntilSuccessful>
                <SubTree ID="DoorClosed"/>
            </Sequence>
        </Fallback>
    </BehaviorTree>
</root>
 )";

// The loggers live in an inner scope, because their destructors finish and close the files that
// are read back below.
TEST(ExampleProgram, CrossDoorWithLoggers)
{
  BehaviorTreeFactory factory;
  CrossDoor cross_door;
  cross_door.registerNodes(factory);
  auto tree = factory.createTreeFromText(crossdoor_xml);
  const std::string trace = ::testing::TempDir() + "bt_trace.json";
  const std::string fbl = ::testing::TempDir() + "bt_trace.fbl";
  {
    StdCoutLogger logger_cout(tree);
    FileLogger logger_file(tree, fbl.c_str());
    MinitraceLogger logger_minitrace(tree, trace.c_str());
    printTreeRecursively(tree.rootNode());
    EXPECT_EQ(tree.tickRootWhileRunning(), NodeStatus::SUCCESS);
  }
  // Confirms that the retry node stopped at the first success and did not use up its five
  // attempts.
  EXPECT_EQ(cross_door.unlock_tries_, 3);

  std::ifstream json(trace);
  const std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  // Searching backwards from position 0 can match at the very start alone, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("{\"traceEvents\":[", 0), 0u);
  // Looks for the event that begins the root's span; the check after it wants at least one event
  // that ends a span.
  EXPECT_NE(text.find("\"name\":\"root_Fallback\",\"cat\":\"Fallback\",\"ph\":\"B\""),
    std::string::npos);
  EXPECT_NE(text.find("\"ph\":\"E\""), std::string::npos);

  std::ifstream binary(fbl, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(binary)),
    std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 4u);
  // Puts together a 32-bit length with the lowest byte first: bytes 44, 1, 0, 0 give 44 + 256 =
  // 300. Going through uint8_t keeps bytes above 127 from turning negative, and the top byte is
  // widened to unsigned before it is shifted by 24.
  const uint32_t header = static_cast<uint8_t>(bytes[0]) | static_cast<uint8_t>(bytes[1]) << 8 |
    static_cast<uint8_t>(bytes[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(bytes[3])) << 24;
  // Must hold before the header is cut out and before the subtractions below, which would wrap
  // around for a file shorter than its stated header.
  ASSERT_LE(4u + header, bytes.size());
  EXPECT_NE(bytes.substr(4, header).find("Fallback root_Fallback 0\n"), std::string::npos);
  // What follows the header must divide evenly into records of 12 bytes, and there must be more
  // than one of them.
  EXPECT_EQ((bytes.size() - 4 - header) % 12, 0u);
  EXPECT_GT(bytes.size() - 4 - header, 12u);
  std::remove(trace.c_str());
  std::remove(fbl.c_str());
}

}  // namespace
