// The tree pool: one owned thread per tree, idle/busy bookkeeping, each tree its own "cur_err".
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "exception_handle_center/behavior_tree_pool.h"
#include "support/ros/log_capture.h"
#include "support/ros/wait.h"

namespace
{

using exception_handle_center::BehaviorTreePool;
using velkaron_test::WaitUntil;

// Shared by the Block nodes of every tree: they wait until the test opens the gate.
struct Gate
{
  void Open()
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    // Waiters recheck `open` once they get the mutex, and it is never reset, so a second call,
    // such as the one in TearDown, changes nothing.
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::multiset<int> seen;  // "cur_err" of every tick that started
  int finished = 0;
};

class Block : public BT::SyncActionNode
{
public:
  Block(const std::string & name, const BT::NodeConfiguration & config, Gate * gate)
  : BT::SyncActionNode(name, config), gate_(gate) {}
  static BT::PortsList providedPorts() {return {BT::InputPort<int>("current_err")};}
  BT::NodeStatus tick() override
  {
    const int err = getInput<int>("current_err").value();
    // Thrown before the gate is touched, so a negative number never enters `seen`: after -1 and
    // then 2, its size is 1.
    if (err < 0) {
      throw std::runtime_error("negative");
    }
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->seen.insert(err);
    // The wait gives up the mutex, so other trees can record their numbers and the test can call
    // Seen() while this tick is blocked. With the gate already open it returns at once.
    gate_->cv.wait(lock, [this] {return gate_->open;});
    gate_->finished++;
    return BT::NodeStatus::SUCCESS;
  }

private:
  Gate * gate_;
};

class PoolTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    factory.registerNodeType<Block>("Block", &gate);
    // The process id keeps test processes running side by side from overwriting each other's file.
    path = std::filesystem::temp_directory_path() /
      ("pool_tree_" + std::to_string(::getpid()) + ".xml");
    std::ofstream(path) << "<root main_tree_to_execute=\"T\"><BehaviorTree ID=\"T\">"
      "<Block current_err=\"{cur_err}\"/></BehaviorTree></root>";
  }
  void TearDown() override
  {
    gate.Open();
    std::filesystem::remove(path);
  }

  size_t Seen()
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    return gate.seen.size();
  }

  velkaron_test::LogCapture log;
  // Declared before the factory, so it outlives the registered builder that holds its address.
  Gate gate;
  BT::BehaviorTreeFactory factory;
  std::filesystem::path path;
  rclcpp::Logger logger = rclcpp::get_logger("pool_test");
};

TEST_F(PoolTest, BusyTreesRefuseAndFinishedOnesComeBack)
{
  BehaviorTreePool pool(2, factory, path, logger);
  EXPECT_TRUE(pool.TryTick(1));
  EXPECT_TRUE(pool.TryTick(1));  // the same number on two trees at once
  // Both ticks are now blocked at the gate, so neither tree can turn idle before the refusal
  // below.
  ASSERT_TRUE(WaitUntil([&] {return Seen() == 2;}));
  EXPECT_FALSE(pool.TryTick(3));
  EXPECT_EQ(log.Count("Not idle tree"), 1u);
  gate.Open();
  // A tree turns idle only some time after its tick is let go, hence the polling. It stops at the
  // first accepted call, so 3 is dispatched once.
  ASSERT_TRUE(WaitUntil([&] {return pool.TryTick(3);}));
  ASSERT_TRUE(WaitUntil([&] {return Seen() == 3;}));
  // Released before the pool is destroyed, as locals go in reverse order; a tick still finishing
  // needs this mutex.
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.seen, (std::multiset<int>{1, 1, 3}));
}

TEST_F(PoolTest, NoTreesNeverTakeANumber)
{
  BehaviorTreePool pool(0, factory, path, logger);
  EXPECT_FALSE(pool.TryTick(1));
  EXPECT_FALSE(pool.TryTick(1));
  EXPECT_EQ(log.Count("Not idle tree"), 2u);
}

TEST_F(PoolTest, ReleasingThePoolWaitsForTheTickInProgress)
{
  auto pool = std::make_unique<BehaviorTreePool>(1, factory, path, logger);
  ASSERT_TRUE(pool->TryTick(7));
  ASSERT_TRUE(WaitUntil([&] {return Seen() == 1;}));
  // The release blocks until the tick ends, and the tick needs the gate opened by this thread, so
  // it must run on another one.
  std::thread release([&] {pool.reset();});
  gate.Open();
  release.join();
  std::lock_guard<std::mutex> lock(gate.mutex);
  EXPECT_EQ(gate.finished, 1);
}

TEST_F(PoolTest, ANodeThatThrowsFailsOneDispatchOnly)
{
  gate.Open();
  BehaviorTreePool pool(1, factory, path, logger);
  ASSERT_TRUE(pool.TryTick(-1));
  ASSERT_TRUE(WaitUntil([&] {return log.Count("Behavior tree 0 tick failed: negative") == 1;}));
  // The pool's only tree must become idle again after the throw for this to succeed.
  ASSERT_TRUE(WaitUntil([&] {return pool.TryTick(2);}));
  ASSERT_TRUE(WaitUntil([&] {return Seen() == 1;}));
}

TEST_F(PoolTest, ATreeFileThatCannotBeBuiltFailsTheConstruction)
{
  // Replaces the file from SetUp with one naming a node type the factory has not registered.
  std::ofstream(path) << "<root><BehaviorTree ID=\"T\"><Unknown/></BehaviorTree></root>";
  EXPECT_THROW(BehaviorTreePool(1, factory, path, logger), BT::RuntimeError);
}

}  // namespace
