// Executors: callback-group concurrency, queues, durability, entity lifetime.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "./ros2_test_support.hpp"
#include "std_msgs/msg/int32.hpp"
#include "std_msgs/msg/string.hpp"

using namespace std::chrono_literals;
using ros2_test::RosTest;
using ros2_test::SpinThread;
using ros2_test::WaitFor;
using std_msgs::msg::Int32;
using std_msgs::msg::String;

namespace
{

std::shared_ptr<rclcpp::executors::MultiThreadedExecutor> MakeMultiThreaded(size_t threads = 4)
{
  return std::make_shared<rclcpp::executors::MultiThreadedExecutor>(
    rclcpp::ExecutorOptions(), threads);
}

Int32 MakeInt(int value)
{
  Int32 msg;
  msg.data = value;
  return msg;
}

struct GroupCase
{
  rclcpp::CallbackGroupType type;
  bool expect_overlap;
};

class GroupSemanticsTest : public RosTest, public ::testing::WithParamInterface<GroupCase> {};

}  // namespace

// Four busy timers in one group: an exclusive group never overlaps them, a reentrant one does.
TEST_P(GroupSemanticsTest, ConcurrencyFollowsGroupType)
{
  auto node = std::make_shared<rclcpp::Node>("group_semantics");
  auto group = node->create_callback_group(GetParam().type);
  std::atomic<int> active{0};
  std::atomic<int> max_active{0};
  std::atomic<int> calls{0};
  auto busy = [&]() {
      int now = ++active;
      int seen = max_active.load();
      while (now > seen && !max_active.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(20ms);
      --active;
      ++calls;
    };
  std::vector<rclcpp::TimerBase::SharedPtr> timers;
  for (int i = 0; i < 4; ++i) {
    timers.push_back(node->create_wall_timer(1ms, busy, group));
  }
  auto executor = MakeMultiThreaded(4);
  executor->add_node(node);
  {
    SpinThread spin(executor);
    // On a loaded machine overlap may take a while to show: wait for it rather than a count.
    const int want_active = GetParam().expect_overlap ? 2 : 1;
    ASSERT_TRUE(WaitFor([&]() {return calls >= 12 && max_active >= want_active;}));
  }
  if (GetParam().expect_overlap) {
    EXPECT_GE(max_active.load(), 2);
  } else {
    EXPECT_EQ(max_active.load(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
  Groups, GroupSemanticsTest,
  ::testing::Values(
    GroupCase{rclcpp::CallbackGroupType::MutuallyExclusive, false},
    GroupCase{rclcpp::CallbackGroupType::Reentrant, true}));

// Work a callback makes ready and then waits for is run by another thread at once, not when the
// producing callback returns.
TEST_F(RosTest, WorkMadeReadyByABlockedCallbackRunsOnAPeer)
{
  auto node = std::make_shared<rclcpp::Node>("producer_waits");
  auto waiting_group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive);
  std::promise<void> relayed;
  auto relayed_future = relayed.get_future();
  auto relay = node->create_subscription<Int32>(
    "relay", 10, [&](Int32::ConstSharedPtr) {relayed.set_value();});
  auto relay_pub = node->create_publisher<Int32>("relay", 10);
  std::atomic<bool> seen_while_blocked{false};
  rclcpp::SubscriptionOptions options;
  options.callback_group = waiting_group;
  auto start = node->create_subscription<Int32>(
    "start", 10, [&](Int32::ConstSharedPtr) {
      relay_pub->publish(Int32());
      seen_while_blocked = relayed_future.wait_for(5s) == std::future_status::ready;
    }, options);
  auto start_pub = node->create_publisher<Int32>("start", 10);
  auto executor = MakeMultiThreaded(2);
  executor->add_node(node);
  SpinThread spin(executor);
  start_pub->publish(Int32());
  ASSERT_TRUE(WaitFor([&]() {return seen_while_blocked.load();}));
}

// Several messages queued for one subscription of a reentrant group run side by side: the
// thread that takes the first wakes a peer for the next.
TEST_F(RosTest, ReentrantSubscriptionRunsQueuedMessagesSideBySide)
{
  auto node = std::make_shared<rclcpp::Node>("reentrant_burst");
  auto group = node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  int max_active = 0;
  rclcpp::SubscriptionOptions options;
  options.callback_group = group;
  auto sub = node->create_subscription<Int32>(
    "burst", rclcpp::QoS(rclcpp::KeepAll()), [&](Int32::ConstSharedPtr) {
      std::unique_lock<std::mutex> lock(mutex);
      max_active = std::max(max_active, ++active);
      changed.notify_all();
      // Stays until a second callback runs beside it (or long enough to show it never does).
      changed.wait_for(lock, 5s, [&]() {return max_active >= 2;});
      --active;
    }, options);
  auto pub = node->create_publisher<Int32>("burst", 10);
  auto executor = MakeMultiThreaded(3);
  executor->add_node(node);
  SpinThread spin(executor);
  pub->publish(Int32());
  pub->publish(Int32());
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 5s, [&]() {return max_active >= 2;}));
}

namespace
{
class BackToBackTest : public RosTest, public ::testing::WithParamInterface<size_t> {};

// Threads the calling thread starts before Apart run on all but one of its CPUs; after Apart the
// calling thread runs on that one; at the end it gets all its CPUs back.
class ThreadsApart
{
public:
  ThreadsApart()
  {
    CPU_ZERO(&all_);
    pthread_getaffinity_np(pthread_self(), sizeof(all_), &all_);
    CPU_ZERO(&mine_);
    cpu_set_t others = all_;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &all_)) {
        CPU_SET(cpu, &mine_);
        CPU_CLR(cpu, &others);
        break;
      }
    }
    possible_ = CPU_COUNT(&others) > 0;
    if (possible_) {
      pthread_setaffinity_np(pthread_self(), sizeof(others), &others);
    }
  }

  ~ThreadsApart() {pthread_setaffinity_np(pthread_self(), sizeof(all_), &all_);}

  bool possible() const {return possible_;}

  void Apart() {pthread_setaffinity_np(pthread_self(), sizeof(mine_), &mine_);}

private:
  cpu_set_t all_;
  cpu_set_t mine_;
  bool possible_ = false;
};
}  // namespace

// Messages published one after another, each as soon as the previous one was handled (with the
// text of the next built in between), mostly arrive while a thread still looks for work: each is
// handled. The publisher has a CPU of its own where there are two. (What the look saves is
// measured by the executor benchmark.)
TEST_P(BackToBackTest, EveryBackToBackMessageIsHandled)
{
  constexpr int kMessages = 2000;
  ThreadsApart threads;
  auto node = std::make_shared<rclcpp::Node>("back_to_back");
  std::atomic<int> handled{0};
  auto sub = node->create_subscription<String>(
    "back_to_back", 10, [&](String::ConstSharedPtr msg) {
      handled.store(std::atoi(msg->data.c_str()), std::memory_order_release);
    });
  auto pub = node->create_publisher<String>("back_to_back", 10);
  auto executor = MakeMultiThreaded(GetParam());
  executor->add_node(node);
  SpinThread spin(executor);
  if (threads.possible()) {
    threads.Apart();
  }
  String msg;
  auto send = [&](int number) {
      char text[64];
      for (int round = 0; round < 8; ++round) {
        std::snprintf(text, sizeof(text), "%020d:%d:the next message", number, round);
      }
      msg.data = text;
      pub->publish(msg);
      const auto deadline = std::chrono::steady_clock::now() + 5s;
      while (handled.load(std::memory_order_acquire) != number) {
        if (std::chrono::steady_clock::now() > deadline) {
          return false;
        }
        std::this_thread::yield();
      }
      return true;
    };
  for (int number = 1; number <= kMessages; ++number) {
    ASSERT_TRUE(send(number)) << "message " << number << " was not handled";
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, BackToBackTest, ::testing::Values(1u, 4u, 12u));

namespace
{
// Looks among the next `count` that a thread finishing a callback makes; each finds nothing.
int LooksMade(rclcpp::detail::ExecutorNotifier & notifier, int count)
{
  int made = 0;
  for (int n = 0; n < count; ++n) {
    const auto look = notifier.StartLooking();
    if (look.wait) {
      ++made;
      notifier.LookBriefly(
        look.token, notifier.generation.load(), std::chrono::steady_clock::now());
    } else {
      notifier.StopLooking(look.token);
    }
  }
  return made;
}
}  // namespace

// Work that comes further apart than a look lasts (as from another process) soon stops the waits
// for new work but for a probe now and then. A thread whose wait is skipped still holds the role
// while it searches: work that arrives then wakes no sleeping thread, and ends the searcher's own
// wait to sleep at once. A look that finds work brings the waits back.
TEST(ExecutorLook, WorkArrivingWhileASearchSkipsItsWaitWakesNobodyAndEndsTheWait)
{
  rclcpp::detail::ExecutorNotifier notifier;
  EXPECT_EQ(LooksMade(notifier, 2), 2);
  // Then most tries skip their wait, but in every long stretch of them some still wait: work
  // that comes now and then is still seen by a look, not only through a notification.
  for (int stretch = 0; stretch < 4; ++stretch) {
    const int made = LooksMade(notifier, 128);
    EXPECT_GE(made, 1) << "stretch " << stretch << ": no look waited";
    EXPECT_LE(made, 128 / 8) << "stretch " << stretch << ": the waits did not stop";
  }
  rclcpp::detail::ExecutorNotifier::Look look;
  // The role lapses after 20 us, so that a searcher the CPU was taken from holds up no work: a
  // try that took longer from the role to the notification does not count.
  bool held = false;
  for (int attempt = 0; attempt < 50 && !held; ++attempt) {
    auto other = std::async(std::launch::async, [&]() {  // an idle thread of the same executor
        std::unique_lock<std::mutex> lock(notifier.mutex);
        notifier.SleepUnlock(
          lock, notifier.generation.load(), std::chrono::steady_clock::time_point::max());
      });
    ASSERT_TRUE(WaitFor([&] {return notifier.Sleeping() == 1;}));
    auto started = std::chrono::steady_clock::now();
    do {
      started = std::chrono::steady_clock::now();
      look = notifier.StartLooking();
      if (look.wait) {
        notifier.StopLooking(look.token);
      }
    } while (look.wait);
    const uint64_t seen = notifier.generation.load();  // its search found nothing
    notifier.Notify();
    held = std::chrono::steady_clock::now() - started < 10us;
    notifier.StopLooking(look.token);
    auto slept = std::async(std::launch::async, [&]() {
        std::unique_lock<std::mutex> lock(notifier.mutex);
        notifier.SleepUnlock(lock, seen, std::chrono::steady_clock::time_point::max());
      });
    EXPECT_EQ(slept.wait_for(5s), std::future_status::ready) << "slept through the work";
    if (held) {
      EXPECT_EQ(notifier.Sleeping(), 1u) << "an idle thread was woken for the searcher's work";
    }
    notifier.NotifyAll();
    ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
  }
  EXPECT_TRUE(held);
  do {
    look = notifier.StartLooking();
    if (!look.wait) {
      notifier.StopLooking(look.token);
    }
  } while (!look.wait);
  const uint64_t before = notifier.generation.load();
  notifier.Notify();
  EXPECT_TRUE(notifier.LookBriefly(look.token, before, std::chrono::steady_clock::now()));
  EXPECT_EQ(LooksMade(notifier, 2), 2);
}

// A thread is taken off the idle stack to be woken just as its own time to wake runs out, so
// that it stops waiting before the wake-up reaches it. That late wake-up must not be left over
// for the next thread that sleeps there: it would wake at once, with nothing to do.
TEST(ExecutorSleep, AWakeUpThatComesAsTheTimeRunsOutIsNotLeftForTheNextSleeper)
{
  rclcpp::detail::ExecutorNotifier notifier;
  using Clock = std::chrono::steady_clock;
  auto sleep_until = [&notifier](Clock::time_point until) {
      return std::async(std::launch::async, [&notifier, until]() {
          std::unique_lock<std::mutex> lock(notifier.mutex);
          notifier.SleepUnlock(lock, notifier.generation.load(), until);
          return Clock::now() >= until;
        });
    };
  // Taken off the idle stack while it sleeps. On a loaded machine its time may run out before
  // that: it is tried again with more time.
  rclcpp::detail::ExecutorNotifier::Sleeper * woken = nullptr;
  std::future<bool> first;
  Clock::time_point until;
  for (auto time = 20ms; woken == nullptr && time <= 20s; time *= 2) {
    until = Clock::now() + time;
    first = sleep_until(until);
    ASSERT_TRUE(WaitFor([&] {
        return notifier.Sleeping() == 1 || first.wait_for(0s) == std::future_status::ready;
      }));
    {
      std::lock_guard<std::mutex> lock(notifier.mutex);
      woken = notifier.WakeOneUnlock();
    }
    if (woken == nullptr) {
      first.get();
    }
  }
  ASSERT_NE(woken, nullptr);
  // The waker is held up past the sleeper's time before it signals.
  std::this_thread::sleep_until(until + 20ms);
  rclcpp::detail::ExecutorNotifier::Signal(woken);
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  first.get();
  auto second = sleep_until(Clock::now() + 20ms);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second.get()) << "the next sleeper woke before its time";
}

namespace
{
struct QueueCase
{
  const char * name;
  rclcpp::QoS qos;
  std::vector<int> expected;
};

class KeepLastTest : public RosTest, public ::testing::WithParamInterface<QueueCase> {};
}  // namespace

// Publishing while nobody spins: the subscription queue keeps the newest `depth` messages.
TEST_P(KeepLastTest, FullQueueDropsOldest)
{
  auto node = std::make_shared<rclcpp::Node>("keep_last");
  std::vector<int> received;
  auto sub = node->create_subscription<Int32>(
    "numbers", GetParam().qos, [&](Int32::ConstSharedPtr msg) {received.push_back(msg->data);});
  auto pub = node->create_publisher<Int32>("numbers", 10);
  for (int i = 0; i < 10; ++i) {
    pub->publish(MakeInt(i));
  }
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_all(5s);  // every queued message, not one per look as spin_some()
  EXPECT_EQ(received, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
  Depths, KeepLastTest,
  ::testing::Values(
    QueueCase{"depth3", rclcpp::QoS(3), {7, 8, 9}},
    QueueCase{"depth1", rclcpp::QoS(1), {9}},
    QueueCase{"keep_all", rclcpp::QoS(rclcpp::KeepAll()), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}}),
  [](const ::testing::TestParamInfo<QueueCase> & info) {return info.param.name;});

namespace
{
struct DurabilityCase
{
  const char * name;
  bool publisher_transient;
  bool subscriber_transient;
  std::vector<int> expected;
  size_t matched;  // the publisher's subscription count
};

class DurabilityTest : public RosTest, public ::testing::WithParamInterface<DurabilityCase> {};
}  // namespace

// A late subscription gets the kept samples only when both ends are transient local, and then
// the live ones as every subscription the publisher matched; a volatile publisher does not match
// a transient-local subscription at all. A marker from a publisher that matches every
// subscription closes what the subscription got.
TEST_P(DurabilityTest, LateJoinerReplayAndLiveMessages)
{
  auto node = std::make_shared<rclcpp::Node>("durability");
  rclcpp::QoS pub_qos(2);
  if (GetParam().publisher_transient) {
    pub_qos.transient_local();
  }
  auto pub = node->create_publisher<Int32>("latched", pub_qos);
  for (int i = 1; i <= 3; ++i) {
    pub->publish(MakeInt(i));
  }
  rclcpp::QoS sub_qos(10);
  if (GetParam().subscriber_transient) {
    sub_qos.transient_local();
  }
  std::vector<int> received;
  auto sub = node->create_subscription<Int32>(
    "latched", sub_qos, [&](const Int32 & msg) {received.push_back(msg.data);});
  pub->publish(MakeInt(4));
  auto marker = node->create_publisher<Int32>("latched", rclcpp::QoS(1).transient_local());
  marker->publish(MakeInt(99));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_all(5s);  // every queued message, not one per look as spin_some()
  EXPECT_EQ(received, GetParam().expected);
  EXPECT_EQ(pub->get_subscription_count(), GetParam().matched);
}

INSTANTIATE_TEST_SUITE_P(
  Durability, DurabilityTest,
  ::testing::Values(
    DurabilityCase{"both_transient", true, true, {2, 3, 4, 99}, 1},
    DurabilityCase{"volatile_subscriber", true, false, {4, 99}, 1},
    DurabilityCase{"volatile_publisher", false, true, {99}, 0}),
  [](const ::testing::TestParamInfo<DurabilityCase> & info) {return info.param.name;});

namespace
{
// Member-function callbacks bound with std::bind, as nodes usually register them.
struct BoundHandler
{
  void OnMessage(const Int32::SharedPtr msg)
  {
    calls->push_back("bound" + std::to_string(msg->data));
  }
  void OnService(
    const std::shared_ptr<ros2_test::AddTwoInts::Request> request,
    std::shared_ptr<ros2_test::AddTwoInts::Response> response)
  {
    response->sum = request->a + request->b;
  }
  std::vector<std::string> * calls;
};
}  // namespace

// Every callback form gets the message; mutable forms get their own copy.
TEST_F(RosTest, SubscriptionCallbackForms)
{
  auto node = std::make_shared<rclcpp::Node>("forms");
  std::vector<std::string> calls;
  BoundHandler handler{&calls};
  auto bound = node->create_subscription<Int32>(
    "t", 10, std::bind(&BoundHandler::OnMessage, &handler, std::placeholders::_1));
  auto bound_service = node->create_service<ros2_test::AddTwoInts>(
    "bound", std::bind(
      &BoundHandler::OnService, &handler, std::placeholders::_1, std::placeholders::_2));
  auto a = node->create_subscription<Int32>(
    "t", 10, [&](const Int32 & msg) {calls.push_back("ref" + std::to_string(msg.data));});
  auto b = node->create_subscription<Int32>(
    "t", 10,
    [&](Int32::ConstSharedPtr msg) {calls.push_back("const" + std::to_string(msg->data));});
  auto c = node->create_subscription<Int32>(
    "t", 10, [&](Int32::SharedPtr msg) {
      msg->data += 100;
      calls.push_back("shared" + std::to_string(msg->data));
    });
  auto d = node->create_subscription<Int32>(
    "t", 10, [&](Int32::UniquePtr msg) {calls.push_back("unique" + std::to_string(msg->data));});
  auto pub = node->create_publisher<Int32>("t", 10);
  pub->publish(std::make_unique<Int32>(MakeInt(1)));
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  executor.spin_some();
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(
    calls, (std::vector<std::string>{"bound1", "const1", "ref1", "shared101", "unique1"}));
}

// A subscription destroyed with messages queued never runs; a destroyed node's entities leave
// the executor, which keeps serving the others.
TEST_F(RosTest, DestroyedEntitiesAreNotCalled)
{
  auto node = std::make_shared<rclcpp::Node>("lifetime");
  std::atomic<int> dead_calls{0};
  auto sub = node->create_subscription<Int32>("t", 10, [&](const Int32 &) {++dead_calls;});
  auto pub = node->create_publisher<Int32>("t", 10);
  pub->publish(MakeInt(1));
  sub.reset();

  auto executor = MakeMultiThreaded(2);
  executor->add_node(node);
  SpinThread spin(executor);

  auto doomed = std::make_shared<rclcpp::Node>("doomed");
  executor->add_node(doomed);
  std::atomic<int> doomed_ticks{0};
  auto doomed_timer = doomed->create_wall_timer(1ms, [&]() {++doomed_ticks;});
  ASSERT_TRUE(WaitFor([&]() {return doomed_ticks > 0;}));
  doomed_timer.reset();
  doomed.reset();

  std::atomic<int> live{0};
  auto live_sub = node->create_subscription<Int32>("t", 10, [&](const Int32 & m) {live = m.data;});
  pub->publish(MakeInt(7));
  EXPECT_TRUE(WaitFor([&]() {return live == 7;}));
  EXPECT_EQ(dead_calls, 0);
}

// Groups and entities created while the executor spins are picked up.
TEST_F(RosTest, EntitiesCreatedWhileSpinning)
{
  auto node = std::make_shared<rclcpp::Node>("late_entities");
  auto executor = MakeMultiThreaded(2);
  executor->add_node(node);
  SpinThread spin(executor);
  auto group = node->create_callback_group(rclcpp::CallbackGroupType::Reentrant);
  rclcpp::SubscriptionOptions options;
  options.callback_group = group;
  std::atomic<int> got{0};
  auto sub = node->create_subscription<Int32>(
    "late", 10, [&](const Int32 & msg) {got = msg.data;}, options);
  auto pub = node->create_publisher<Int32>("late", 10);
  EXPECT_EQ(pub->get_subscription_count(), 1u);
  pub->publish(MakeInt(5));
  EXPECT_TRUE(WaitFor([&]() {return got == 5;}));
}

TEST_F(RosTest, NodeAndGroupBelongToOneExecutor)
{
  auto node = std::make_shared<rclcpp::Node>("owned");
  rclcpp::executors::SingleThreadedExecutor first;
  rclcpp::executors::SingleThreadedExecutor second;
  first.add_node(node);
  EXPECT_THROW(second.add_node(node), std::runtime_error);
  auto group = node->create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, false);
  second.add_callback_group(group, node->get_node_base_interface());
  EXPECT_THROW(
    first.add_callback_group(group, node->get_node_base_interface()), std::runtime_error);
  first.remove_node(node);
  EXPECT_NO_THROW(second.add_node(node));
}

TEST_F(RosTest, WallTimerCancelAndReset)
{
  auto node = std::make_shared<rclcpp::Node>("wall_timer");
  std::atomic<int> ticks{0};
  auto timer = node->create_wall_timer(2ms, [&]() {++ticks;});
  auto executor = MakeMultiThreaded(2);
  executor->add_node(node);
  SpinThread spin(executor);
  ASSERT_TRUE(WaitFor([&]() {return ticks >= 2;}));
  timer->cancel();
  EXPECT_TRUE(timer->is_canceled());
  int frozen = ticks;
  // A timer of the same period and group, started after the cancel: had the cancelled one kept
  // running, it would have had its turn between the marker's calls.
  std::atomic<int> marks{0};
  auto marker = node->create_wall_timer(2ms, [&]() {++marks;});
  ASSERT_TRUE(WaitFor([&]() {return marks >= 3;}));
  EXPECT_LE(ticks - frozen, 1);  // at most one call already under way
  timer->reset();
  EXPECT_FALSE(timer->is_canceled());
  int resumed_from = ticks;
  EXPECT_TRUE(WaitFor([&]() {return ticks >= resumed_from + 2;}));
}

namespace
{
struct FutureCase
{
  const char * name;
  bool complete;
  rclcpp::FutureReturnCode expected;
};

class SpinUntilFutureTest : public RosTest, public ::testing::WithParamInterface<FutureCase> {};
}  // namespace

TEST_P(SpinUntilFutureTest, ReturnsWhenDoneOrTimedOut)
{
  auto node = std::make_shared<rclcpp::Node>("future");
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future();
  auto timer = node->create_wall_timer(
    1ms, [&, done = false]() mutable {
      if (GetParam().complete && !done) {
        done = true;
        promise.set_value();
      }
    });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  EXPECT_EQ(executor.spin_until_future_complete(future, 100ms), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
  Futures, SpinUntilFutureTest,
  ::testing::Values(
    FutureCase{"completed", true, rclcpp::FutureReturnCode::SUCCESS},
    FutureCase{"timed_out", false, rclcpp::FutureReturnCode::TIMEOUT}),
  [](const ::testing::TestParamInfo<FutureCase> & info) {return info.param.name;});

// The longest time-out is a wait without end: the future completed later is seen.
TEST_F(RosTest, SpinUntilFutureWithTheLongestTimeOutWaitsForIt)
{
  auto node = std::make_shared<rclcpp::Node>("longest_future");
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future();
  auto timer = node->create_wall_timer(
    200ms, [&, done = false]() mutable {
      if (!done) {
        done = true;
        promise.set_value();
      }
    });
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(node);
  EXPECT_EQ(
    executor.spin_until_future_complete(future, std::chrono::nanoseconds::max()),
    rclcpp::FutureReturnCode::SUCCESS);
}

TEST_F(RosTest, ShutdownEndsSpin)
{
  auto node = std::make_shared<rclcpp::Node>("shutdown");
  auto executor = MakeMultiThreaded(3);
  executor->add_node(node);
  std::thread spinner([&]() {executor->spin();});
  ASSERT_TRUE(WaitFor([&]() {return executor->is_spinning();}));
  rclcpp::shutdown();
  spinner.join();
  EXPECT_FALSE(rclcpp::ok());
}

// The library's SIGINT handler shuts the context down, which ends spin().
TEST(SignalHandling, SigintEndsSpin)
{
  rclcpp::init(0, nullptr);
  ASSERT_TRUE(rclcpp::signal_handlers_installed());
  auto node = std::make_shared<rclcpp::Node>("signalled");
  auto executor = MakeMultiThreaded(2);
  executor->add_node(node);
  std::thread spinner([&]() {executor->spin();});
  ASSERT_TRUE(WaitFor([&]() {return executor->is_spinning();}));
  std::raise(SIGINT);
  spinner.join();
  EXPECT_FALSE(rclcpp::ok());
  rclcpp::shutdown();
  EXPECT_FALSE(rclcpp::signal_handlers_installed());
}

TEST_F(RosTest, WaitForMessage)
{
  auto node = std::make_shared<rclcpp::Node>("waiter");
  auto pub = node->create_publisher<Int32>("wait_topic", 10);
  Int32 out;
  EXPECT_FALSE(rclcpp::wait_for_message(out, node, "wait_topic", 10ms));
  std::thread publisher([&]() {
      WaitFor([&]() {return pub->get_subscription_count() > 0;});
      pub->publish(MakeInt(9));
    });
  EXPECT_TRUE(rclcpp::wait_for_message(out, node, "wait_topic", 5s));
  publisher.join();
  EXPECT_EQ(out.data, 9);
}

// The longest time-out is a wait without end: the message published later is taken.
TEST_F(RosTest, WaitForMessageWithTheLongestTimeOutTakesALateMessage)
{
  auto node = std::make_shared<rclcpp::Node>("longest_waiter");
  auto pub = node->create_publisher<Int32>("late_topic", 10);
  std::thread publisher([&]() {
      WaitFor([&]() {return pub->get_subscription_count() > 0;});
      std::this_thread::sleep_for(50ms);  // gives an instant return the time to show
      pub->publish(MakeInt(4));
    });
  Int32 out;
  EXPECT_TRUE(rclcpp::wait_for_message(out, node, "late_topic", std::chrono::nanoseconds::max()));
  publisher.join();
  EXPECT_EQ(out.data, 4);
}
