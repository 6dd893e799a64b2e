// The shape of the library's waypoints example: a queue of poses on the blackboard, walked with
// QueueSize and PopFromQueue, with ConsumeQueue, or by an action that pops it itself.
#include <gtest/gtest.h>

#include "behaviortree_cpp_v3/actions/pop_from_queue.hpp"
#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/decorators/consume_queue.h"

#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace BT;

namespace waypoints_example
{
namespace
{

// Fills a queue of poses, puts it on the blackboard as a shared pointer and checks that
// differently built trees use up the poses in order. The using nodes record the x of each pose in
// one global list, guarded by a mutex because one of them runs on its own thread. A second table
// ticks the queue nodes one at a time and compares their answer and the number of items left. The
// global list must be emptied before a walk starts.
struct Pose2D
{
  double x, y, theta;
};

// The x of each pose used, in order; written by the async action's thread too.
std::mutex g_used_mutex;
std::vector<double> g_used;

void Use(const Pose2D & pose)
{
  std::lock_guard<std::mutex> lock(g_used_mutex);
  g_used.push_back(pose.x);
}

// Returns a copy made under the lock, so the caller can compare it without holding the mutex.
std::vector<double> Used()
{
  std::lock_guard<std::mutex> lock(g_used_mutex);
  return g_used;
}

// Tied to the expected list in the Waypoints test: 4 gives the x values 0, 1, 2 and 3.
constexpr int kWaypoints = 4;

class GenerateWaypoints : public SyncActionNode
{
public:
  GenerateWaypoints(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  NodeStatus tick() override
  {
    auto queue = std::make_shared<ProtectedQueue<Pose2D>>();
    for (int i = 0; i < kWaypoints; i++) {
      // Done without taking the queue's mutex, since no other node can reach the queue before it
      // is put on the blackboard.
      queue->items.push_back(Pose2D{double(i), double(i), 0});
    }
    // Stores the pointer, so later nodes pop from this same queue and not from a copy of it.
    setOutput("waypoints", queue);
    return NodeStatus::SUCCESS;
  }

  static PortsList providedPorts()
  {
    return {OutputPort<std::shared_ptr<ProtectedQueue<Pose2D>>>("waypoints")};
  }
};

// Takes the next pose off the queue itself, on its own thread.
class UseWaypointQueue : public AsyncActionNode
{
public:
  UseWaypointQueue(const std::string & name, const NodeConfiguration & config)
  : AsyncActionNode(name, config) {}

  NodeStatus tick() override
  {
    std::shared_ptr<ProtectedQueue<Pose2D>> queue;
    // A port that cannot be read and a null queue pointer are treated alike: the node fails and
    // the queue is not touched.
    if (!getInput("waypoints", queue) || !queue) {
      return NodeStatus::FAILURE;
    }
    Pose2D pose;
    {
      // Keeps the check for an empty queue, the read and the removal together as one step under
      // the queue's mutex. The block ends before Use takes the other mutex, so the two are not
      // held at the same time.
      std::unique_lock<std::mutex> lock(queue->mtx);
      if (queue->items.empty()) {
        // The normal end of the walk in the tree without a size: the failure stops the repeating
        // node above.
        return NodeStatus::FAILURE;
      }
      pose = queue->items.front();
      queue->items.pop_front();
    }
    Use(pose);
    return NodeStatus::SUCCESS;
  }

  static PortsList providedPorts()
  {
    return {InputPort<std::shared_ptr<ProtectedQueue<Pose2D>>>("waypoints")};
  }
};

// Uses the pose that PopFromQueue or ConsumeQueue put on the blackboard.
class UseWaypoint : public SyncActionNode
{
public:
  UseWaypoint(const std::string & name, const NodeConfiguration & config)
  : SyncActionNode(name, config) {}

  NodeStatus tick() override
  {
    Pose2D pose;
    if (!getInput("waypoint", pose)) {
      return NodeStatus::FAILURE;
    }
    Use(pose);
    return NodeStatus::SUCCESS;
  }

  static PortsList providedPorts() {return {InputPort<Pose2D>("waypoint")};}
};

// The number of rounds comes from the blackboard: QueueSize writes 4 to wp_size before Repeat is
// reached. The inner Sequence pops a pose and uses it before the next pop overwrites wp.
const char * xml_size_and_pop = R"(
 <root main_tree_to_execute = "TreeA" >
     <BehaviorTree ID="TreeA">
        <Sequence>
            <GenerateWaypoints waypoints="{waypoints}" />
            <QueueSize queue="{waypoints}" size="{wp_size}" />
            <Repeat num_cycles="{wp_size}" >
                <Sequence>
                    <PopFromQueue  queue="{waypoints}" popped_item="{wp}" />
                    <UseWaypoint waypoint="{wp}" />
                </Sequence>
            </Repeat>
        </Sequence>
     </BehaviorTree>
 </root>
 )";

// ConsumeQueue does the popping and the repeating itself, so no size has to be read beforehand.
const char * xml_consume = R"(
 <root main_tree_to_execute = "TreeB" >
     <BehaviorTree ID="TreeB">
        <Sequence>
            <GenerateWaypoints waypoints="{waypoints}" />
            <ConsumeQueue queue="{waypoints}" popped_item="{wp}">
                <UseWaypoint waypoint="{wp}" />
            </ConsumeQueue>
        </Sequence>
     </BehaviorTree>
 </root>
 )";

// The queue's length is not known to this tree. Four runs of the action succeed, the fifth finds
// nothing left and fails, and that failure ends the loop and becomes the root's answer.
const char * xml_implicit = R"(
 <root main_tree_to_execute = "TreeImplicit" >
     <BehaviorTree ID="TreeImplicit">
        <Sequence>
            <GenerateWaypoints waypoints="{waypoints}" />
            <KeepRunningUntilFailure>
                <UseWaypointQueue waypoints="{waypoints}" />
            </KeepRunningUntilFailure>
        </Sequence>
     </BehaviorTree>
 </root>
 )";

struct WaypointsCase
{
  std::string title;
  const char * xml;
  NodeStatus expected;
};

void PrintTo(const WaypointsCase & wc, std::ostream * os) {*os << wc.title;}

class Waypoints : public ::testing::TestWithParam<WaypointsCase> {};

TEST_P(Waypoints, EveryWaypointIsUsedOnceInOrder)
{
  {
    std::lock_guard<std::mutex> lock(g_used_mutex);
    // The list is global and the three cases run in one program, so poses from an earlier case
    // would spoil the comparison.
    g_used.clear();
  }
  BehaviorTreeFactory factory;
  factory.registerNodeType<PopFromQueue<Pose2D>>("PopFromQueue");
  factory.registerNodeType<QueueSize<Pose2D>>("QueueSize");
  factory.registerNodeType<ConsumeQueue<Pose2D>>("ConsumeQueue");
  factory.registerNodeType<UseWaypoint>("UseWaypoint");
  factory.registerNodeType<UseWaypointQueue>("UseWaypointQueue");
  factory.registerNodeType<GenerateWaypoints>("GenerateWaypoints");

  auto tree = factory.createTreeFromText(GetParam().xml);
  EXPECT_EQ(tree.tickRootWhileRunning(std::chrono::milliseconds(1)), GetParam().expected);
  EXPECT_EQ(Used(), (std::vector<double>{0, 1, 2, 3}));
  // This is the queue the nodes worked on, so an empty one shows that the poses were removed and
  // not merely read.
  const auto queue =
    tree.rootBlackboard()->get<std::shared_ptr<ProtectedQueue<Pose2D>>>("waypoints");
  EXPECT_TRUE(queue->items.empty());
}

// The third walk ends when the action finds the queue empty, so its tree fails.
INSTANTIATE_TEST_SUITE_P(ExampleProgram, Waypoints, ::testing::Values(
  WaypointsCase{"QueueSizeAndPopFromQueue", xml_size_and_pop, NodeStatus::SUCCESS},
  WaypointsCase{"ConsumeQueue", xml_consume, NodeStatus::SUCCESS},
  WaypointsCase{"ActionPopsTheQueue", xml_implicit, NodeStatus::FAILURE}
), [](const ::testing::TestParamInfo<WaypointsCase> & info) {return info.param.title;});

// One row for a single queue node, ticked once with a given number of items in the queue.
struct QueueNodeCase
{
  std::string title;
  std::string body;
  int queued;  // poses queued before the tick
  NodeStatus expected;
  int left;  // poses left after the tick
};

void PrintTo(const QueueNodeCase & qc, std::ostream * os) {*os << qc.title;}

class QueueNodes : public ::testing::TestWithParam<QueueNodeCase> {};

TEST_P(QueueNodes, AnswerAndWhatIsLeft)
{
  BehaviorTreeFactory factory;
  factory.registerNodeType<PopFromQueue<int>>("PopFromQueue");
  factory.registerNodeType<QueueSize<int>>("QueueSize");
  factory.registerNodeType<ConsumeQueue<int>>("ConsumeQueue");
  int child_ticks = 0;
  factory.registerSimpleAction("Fail", [&child_ticks](TreeNode &) {
      child_ticks++;
      return NodeStatus::FAILURE;
    });
  auto blackboard = Blackboard::create();
  auto queue = std::make_shared<ProtectedQueue<int>>();
  for (int i = 0; i < GetParam().queued; i++) {
    queue->items.push_back(i);
  }
  // The test keeps its own pointer to the queue, which lets it count what is left after the tick.
  // The entry is in place before the tree is created, so the first tick can resolve it.
  blackboard->set("q", queue);
  // The blackboard passed here becomes that of the main tree, which is how q in the body refers to
  // the prepared queue.
  auto tree = factory.createTreeFromText("<root><BehaviorTree>" + GetParam().body +
      "</BehaviorTree></root>", blackboard);
  EXPECT_EQ(tree.tickRoot(), GetParam().expected);
  EXPECT_EQ(static_cast<int>(queue->items.size()), GetParam().left);
}

// ConsumeStopsAtAFailingChild starts with 3 items: the first is popped, the child fails and 2
// remain, so the popped item is not put back. With an empty queue the same tree succeeds although
// its child would fail. PopFromQueue and QueueSize answer FAILURE for an empty queue instead.
INSTANTIATE_TEST_SUITE_P(ExampleProgram, QueueNodes, ::testing::Values(
  QueueNodeCase{"PopFromEmptyQueueFails",
    R"(<PopFromQueue queue="{q}" popped_item="{i}"/>)", 0, NodeStatus::FAILURE, 0},
  QueueNodeCase{"PopTakesTheFront",
    R"(<PopFromQueue queue="{q}" popped_item="{i}"/>)", 2, NodeStatus::SUCCESS, 1},
  QueueNodeCase{"SizeOfEmptyQueueFails", R"(<QueueSize queue="{q}" size="{n}"/>)", 0,
    NodeStatus::FAILURE, 0},
  QueueNodeCase{"SizeLeavesTheItems", R"(<QueueSize queue="{q}" size="{n}"/>)", 3,
    NodeStatus::SUCCESS, 3},
  QueueNodeCase{"ConsumeStopsAtAFailingChild",
    R"(<ConsumeQueue queue="{q}" popped_item="{i}"><Fail/></ConsumeQueue>)", 3,
    NodeStatus::FAILURE, 2},
  QueueNodeCase{"ConsumeEmptyQueueSucceeds",
    R"(<ConsumeQueue queue="{q}" popped_item="{i}"><Fail/></ConsumeQueue>)", 0,
    NodeStatus::SUCCESS, 0}
), [](const ::testing::TestParamInfo<QueueNodeCase> & info) {return info.param.title;});

}  // namespace
}  // namespace waypoints_example
