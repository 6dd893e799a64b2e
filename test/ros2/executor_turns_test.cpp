// Executors: every ready entity gets its turn, spin_some() runs one collection, and work is never
// left waiting for a thread that will not look for it. Each behaviour runs on both executors.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "std_msgs/msg/int32.hpp"

using namespace std::chrono_literals;
using ros2_test::AddTwoInts;
using ros2_test::RosTest;
using ros2_test::SpinThread;
using ros2_test::WaitFor;
using std_msgs::msg::Int32;

namespace
{

struct ExecutorCase
{
  const char * name;
  size_t threads;  // 0: SingleThreadedExecutor
};

std::shared_ptr<rclcpp::Executor> MakeExecutor(const ExecutorCase & which)
{
  if (which.threads == 0) {
    return std::make_shared<rclcpp::executors::SingleThreadedExecutor>();
  }
  return std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), which.threads);
}

const auto kExecutors = ::testing::Values(
  ExecutorCase{"single_threaded", 0}, ExecutorCase{"multi_threaded", 4});

std::string CaseName(const ::testing::TestParamInfo<ExecutorCase> & info)
{
  return info.param.name;
}

class ExecutorTurnsTest : public RosTest, public ::testing::WithParamInterface<ExecutorCase> {};

// A subscription that publishes to its own topic from its callback: it has a message waiting
// again as soon as it took one, for as long as `feeding` holds.
struct SelfFeeding
{
  SelfFeeding(const rclcpp::Node::SharedPtr & node, const std::string & topic)
  {
    publisher = node->create_publisher<Int32>(topic, 10);
    subscription = node->create_subscription<Int32>(
      topic, 10, [this](Int32::ConstSharedPtr) {
        ++calls;
        if (feeding) {
          publisher->publish(Int32());
        }
      });
  }

  void Start() {publisher->publish(Int32());}

  std::atomic<bool> feeding{true};
  std::atomic<int> calls{0};
  rclcpp::Publisher<Int32>::SharedPtr publisher;
  rclcpp::Subscription<Int32>::SharedPtr subscription;
};

// A subscription that keeps every message, with `count` of them waiting.
struct Queued
{
  Queued(const rclcpp::Node::SharedPtr & node, int count)
  {
    subscription = node->create_subscription<Int32>(
      "queued", rclcpp::QoS(rclcpp::KeepAll()), [this](const Int32 &) {++calls;});
    auto publisher = node->create_publisher<Int32>("queued", 10);
    for (int i = 0; i < count; ++i) {
      publisher->publish(Int32());
    }
  }

  std::atomic<int> calls{0};
  rclcpp::Subscription<Int32>::SharedPtr subscription;
};

}  // namespace

// A subscription of the node's default group that always has a message waiting leaves the
// group's timer and its other subscription their turns.
TEST_P(ExecutorTurnsTest, BusySubscriptionLeavesTheGroupsOtherEntitiesTheirTurn)
{
  auto node = std::make_shared<rclcpp::Node>("busy_group");
  SelfFeeding busy(node, "busy");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(1ms, [&]() {++ticks;});
  std::atomic<int> other{0};
  auto other_sub = node->create_subscription<Int32>(
    "other", 10, [&](const Int32 & msg) {other = msg.data;});
  auto other_pub = node->create_publisher<Int32>("other", 10);
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  SpinThread spin(executor);
  busy.Start();
  ASSERT_TRUE(WaitFor([&]() {return busy.calls > 0;}));
  Int32 msg;
  msg.data = 7;
  other_pub->publish(msg);
  EXPECT_TRUE(WaitFor([&]() {return ticks >= 3;})) << "busy ran " << busy.calls << " times";
  EXPECT_TRUE(WaitFor([&]() {return other == 7;}));
  busy.feeding = false;
}

// spin_some() runs what one look found, each ready entity once, and returns even while a
// subscription's work is refilled as fast as it is taken.
TEST_P(ExecutorTurnsTest, SpinSomeRunsOneCollection)
{
  auto node = std::make_shared<rclcpp::Node>("spin_some_collection");
  SelfFeeding busy(node, "refilled");
  Queued queued(node, 3);
  busy.Start();
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  auto returned = std::async(std::launch::async, [&]() {executor->spin_some();});
  if (returned.wait_for(5s) != std::future_status::ready) {
    executor->cancel();
    returned.wait();
    FAIL() << "spin_some() kept running: the busy subscription ran " << busy.calls << " times";
  }
  EXPECT_EQ(busy.calls, 1);
  EXPECT_EQ(queued.calls, 1);
  // What the collection left is run by the next one.
  executor->spin_some();
  EXPECT_EQ(busy.calls, 2);
  EXPECT_EQ(queued.calls, 2);
  busy.feeding = false;
}

// Durations as rclcpp takes them: spin_all() refuses a negative one; spin_some() given one is out
// of time before it starts and runs nothing; zero is no limit for both.
TEST_P(ExecutorTurnsTest, SpinDurationsFollowRclcpp)
{
  auto node = std::make_shared<rclcpp::Node>("spin_durations");
  Queued queued(node, 3);
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  EXPECT_THROW(executor->spin_all(-1ns), std::invalid_argument);
  executor->spin_some(-1ns);
  EXPECT_EQ(queued.calls, 0);
  executor->spin_some(0ns);
  EXPECT_EQ(queued.calls, 1);
  executor->spin_all(0ns);
  EXPECT_EQ(queued.calls, 3);
}

// A subscription its owner drops inside its own callback is never called again, though more
// of its messages were waiting: the owner's state may be gone with it.
TEST_P(ExecutorTurnsTest, SubscriptionDroppedInItsCallbackIsNotCalledAgain)
{
  auto node = std::make_shared<rclcpp::Node>("one_shot");
  std::atomic<int> calls{0};
  rclcpp::Subscription<Int32>::SharedPtr subscription = node->create_subscription<Int32>(
    "one_shot", 10, [&](const Int32 &) {
      ++calls;
      subscription.reset();
    });
  auto publisher = node->create_publisher<Int32>("one_shot", 10);
  publisher->publish(Int32());
  publisher->publish(Int32());
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  executor->spin_all(0ns);
  EXPECT_EQ(calls, 1);
}

// Of two subscriptions that each drop the other in their callbacks, one look of spin_some()
// runs only the first it takes: the other was dropped before its turn came.
TEST_P(ExecutorTurnsTest, SubscriptionDroppedByAnEarlierCallbackOfTheLookIsNotCalled)
{
  auto node = std::make_shared<rclcpp::Node>("dropping_each_other");
  std::atomic<int> calls{0};
  rclcpp::Subscription<Int32>::SharedPtr first;
  rclcpp::Subscription<Int32>::SharedPtr second;
  first = node->create_subscription<Int32>(
    "drops_second", 10, [&](const Int32 &) {
      ++calls;
      second.reset();
    });
  second = node->create_subscription<Int32>(
    "drops_first", 10, [&](const Int32 &) {
      ++calls;
      first.reset();
    });
  node->create_publisher<Int32>("drops_second", 10)->publish(Int32());
  node->create_publisher<Int32>("drops_first", 10)->publish(Int32());
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  executor->spin_some();
  EXPECT_EQ(calls, 1);
}

// The longest time-out is a wait without end, not an instant one: spin_once() waits for the
// timer that comes due.
TEST_P(ExecutorTurnsTest, SpinOnceWithTheLongestTimeOutWaitsForWork)
{
  auto node = std::make_shared<rclcpp::Node>("longest_wait");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(200ms, [&]() {++ticks;});
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  executor->spin_once(std::chrono::nanoseconds::max());
  EXPECT_EQ(ticks.load(), 1);
}

// A service answering a client of another node on the same executor: the response is handled
// before the service's next requests keep the executor's threads to themselves. The requests
// queue up while the service's first call holds the group; on a pool the other threads are idle
// then, and the service's second request waits until one of them handled the first response.
TEST_P(ExecutorTurnsTest, ResponseIsHandledBeforeTheServicesNextRequests)
{
  constexpr int kRequests = 8;
  const bool pool = GetParam().threads > 0;
  auto service_node = std::make_shared<rclcpp::Node>("answering");
  auto client_node = std::make_shared<rclcpp::Node>("asking");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  bool gate_open = false;
  bool first_response_handled = false;
  auto service = service_node->create_service<AddTwoInts>(
    "answer", [&](
      const std::shared_ptr<AddTwoInts::Request> request,
      std::shared_ptr<AddTwoInts::Response> response) {
      std::unique_lock<std::mutex> lock(mutex);
      events.push_back("serve" + std::to_string(request->a));
      changed.notify_all();
      if (request->a == 0) {
        changed.wait_for(lock, 5s, [&]() {return gate_open;});
      } else if (pool && request->a == 2) {
        changed.wait_for(lock, 5s, [&]() {return first_response_handled;});
      }
      response->sum = request->a;
    });
  auto client = client_node->create_client<AddTwoInts>("answer");
  auto executor = MakeExecutor(GetParam());
  executor->add_node(service_node);
  executor->add_node(client_node);
  SpinThread spin(executor);
  std::atomic<int> responses{0};
  auto send = [&](int number) {
      auto request = std::make_shared<AddTwoInts::Request>();
      request->a = number;
      client->async_send_request(
        request, [&](rclcpp::Client<AddTwoInts>::SharedFuture future) {
          std::lock_guard<std::mutex> lock(mutex);
          const int64_t sum = future.get()->sum;
          events.push_back("response" + std::to_string(sum));
          first_response_handled = first_response_handled || sum == 1;
          changed.notify_all();
          ++responses;
        });
    };
  send(0);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&]() {return !events.empty();}));
  }
  for (int i = 1; i <= kRequests; ++i) {
    send(i);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    gate_open = true;
    changed.notify_all();
  }
  ASSERT_TRUE(WaitFor([&]() {return responses == kRequests + 1;}, 20s));
  std::lock_guard<std::mutex> lock(mutex);
  auto at = [&](const std::string & event) {
      return std::find(events.begin(), events.end(), event) - events.begin();
    };
  EXPECT_LT(at("response1"), at("serve3"));
}

// A node moved to another executor while one of its callbacks still runs on the first: a
// message that arrives meanwhile is run by the new executor once that callback returns.
TEST_P(ExecutorTurnsTest, MessageArrivingWhileANodeMovesRunsOnItsNewExecutor)
{
  auto node = std::make_shared<rclcpp::Node>("moving");
  std::promise<void> running;
  std::promise<void> go_on;
  std::shared_future<void> go_on_future = go_on.get_future();
  std::atomic<int> last{0};
  std::thread::id first_thread;
  std::atomic<bool> on_first_thread{false};
  auto sub = node->create_subscription<Int32>(
    "moving", 10, [&](const Int32 & msg) {
      if (msg.data == 1) {
        first_thread = std::this_thread::get_id();
        running.set_value();
        go_on_future.wait();
      } else {
        on_first_thread = std::this_thread::get_id() == first_thread;
      }
      last = msg.data;
    });
  auto pub = node->create_publisher<Int32>("moving", 10);
  // Work the second executor has handled after the move shows that it has looked at the node.
  auto resident = std::make_shared<rclcpp::Node>("resident");
  std::atomic<int> pings{0};
  auto ping_sub = resident->create_subscription<Int32>(
    "ping", 10, [&](const Int32 &) {++pings;});
  auto ping_pub = resident->create_publisher<Int32>("ping", 10);
  auto first = MakeExecutor(GetParam());
  auto second = MakeExecutor(GetParam());
  first->add_node(node);
  second->add_node(resident);
  SpinThread spin_first(first);
  SpinThread spin_second(second);
  Int32 msg;
  msg.data = 1;
  pub->publish(msg);
  ASSERT_EQ(running.get_future().wait_for(5s), std::future_status::ready);
  first->remove_node(node);
  second->add_node(node);
  ping_pub->publish(Int32());
  ASSERT_TRUE(WaitFor([&]() {return pings == 1;}));
  msg.data = 2;
  pub->publish(msg);
  go_on.set_value();
  ASSERT_TRUE(WaitFor([&]() {return last == 2;}));
  EXPECT_FALSE(on_first_thread) << "the old executor ran it";
}

// Messages further apart than a thread looks for new work (as from another process): the looks
// become rare probes, and each message, whenever it arrives while a thread searches, looks or
// goes to sleep, is handled.
TEST_P(ExecutorTurnsTest, MessagesArrivingAtAnyPointOfALookAreHandled)
{
  constexpr int kMessages = 300;
  auto node = std::make_shared<rclcpp::Node>("spaced");
  std::atomic<int> handled{0};
  auto sub = node->create_subscription<Int32>(
    "spaced", 10, [&](const Int32 & msg) {handled = msg.data;});
  auto pub = node->create_publisher<Int32>("spaced", 10);
  auto executor = MakeExecutor(GetParam());
  executor->add_node(node);
  SpinThread spin(executor);
  Int32 msg;
  for (int number = 1; number <= kMessages; ++number) {
    // A gap that grows past a look (tens of microseconds) and wraps, so that the messages land
    // at every point of the handling thread's way back to sleep.
    const auto gap = std::chrono::microseconds((number * 7) % 200);
    const auto until = std::chrono::steady_clock::now() + gap;
    while (std::chrono::steady_clock::now() < until) {
    }
    msg.data = number;
    pub->publish(msg);
    ASSERT_TRUE(WaitFor([&]() {return handled == number;})) << "message " << number;
  }
}

INSTANTIATE_TEST_SUITE_P(Executors, ExecutorTurnsTest, kExecutors, CaseName);
