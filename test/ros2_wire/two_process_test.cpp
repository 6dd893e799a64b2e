// Two processes of our own build meet over DDS on loopback: topics each way, services each way,
// an action with feedback, cancel and result, transient-local late joiners, a peer that dies
// in the middle of a call, samples of up to 4 MB, and transports tuned by a Fast DDS profiles
// file.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "ros2_wire/process_view.h"
#include "ros2_wire/raw_peer.h"
#include "rosidl_typesupport_cdr/cdr.hpp"
#include "ros2_wire/wire_test_env.h"
#include "startup/child_process.h"
#include "std_msgs/msg/string.hpp"
#include "std_msgs/msg/u_int8_multi_array.hpp"
#include "support/ros/log_capture.h"
#include "support/ros/ros_test.h"
#include "support/ros/topic_recorder.h"
#include "test_interfaces/action/fibonacci.hpp"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace
{

using namespace std::chrono_literals;
using AddTwoInts = test_interfaces::srv::AddTwoInts;
using Fibonacci = test_interfaces::action::Fibonacci;
using StringMsg = std_msgs::msg::String;
using velkaron_test::TopicRecorder;

constexpr auto kWait = 20s;

class TwoProcesses : public velkaron_test::RosTest
{
protected:
  void SetUp() override
  {
    wire_test::DomainId();
    RosTest::SetUp();
  }

  void StartPeer(const std::map<std::string, std::string> & env = {})
  {
    peer_ = std::make_unique<startup_test::ChildProcess>(
      WIRE_PEER_EXE, std::vector<std::string>{}, env);
    ASSERT_TRUE(peer_->WaitForLine("peer ready", kWait)) << peer_->Stderr();
    peer_files_ = wire_test::SharedMemoryFiles(std::to_string(peer_->Pid()));
  }

  void TearDown() override
  {
    RosTest::TearDown();
    if (peer_) {
      // An orderly end closes the peer's participant, so the next peer takes over its ports.
      peer_->Signal(SIGTERM);
      const auto end = peer_->Wait(kWait);
      // Its endpoints leave our graph once its participant's end arrives (a killed one's when
      // its short lease ends); the next test's peer must not be taken for it, nor meet us while
      // we still send to the dead one.
      if (end) {
        velkaron_test::WaitUntil(
          [this] {return node_->count_publishers("/wire/from_peer") == 0;}, kWait);
      }
      wire_test::RemoveFilesOfDeadOwners(peer_files_);
      if (HasFailure()) {
        std::fprintf(
          stderr, "peer output:\n%s%s\n", peer_->Stdout().c_str(), peer_->Stderr().c_str());
      }
    }
  }

  // Publishes `text` once the peer's subscription matched (a volatile reader misses earlier ones).
  void SendToPeer(const std::string & text)
  {
    if (!to_peer_) {
      to_peer_ = node_->create_publisher<StringMsg>("/wire/to_peer", 10);
      ASSERT_TRUE(velkaron_test::WaitUntil(
        [this] {return to_peer_->get_subscription_count() > 0;}, kWait));
    }
    StringMsg message;
    message.data = text;
    to_peer_->publish(message);
  }

  // How many lines the peer has written so far that contain `text`.
  size_t PeerLinesContaining(const std::string & text)
  {
    size_t count = 0;
    for (const std::string & output : {peer_->Stdout(), peer_->Stderr()}) {
      for (size_t at = output.find(text); at != std::string::npos;
        at = output.find(text, at + text.size()))
      {
        ++count;
      }
    }
    return count;
  }

  startup_test::TempDir files_;
  std::unique_ptr<startup_test::ChildProcess> peer_;
  std::vector<std::string> peer_files_;
  rclcpp::Publisher<StringMsg>::SharedPtr to_peer_;
};

TEST_F(TwoProcesses, TopicTravelsToThePeerAndBack)
{
  StartPeer();
  TopicRecorder<StringMsg> from_peer(node_, "/wire/from_peer");
  // Our graph may still hold the reader of an earlier test's peer: send until the echo comes.
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&] {
        SendToPeer("hello");
        return from_peer.WaitForMessage(
          [](const StringMsg & m) {return m.data == "echo:hello";}, 1s);
      }, kWait));
  EXPECT_GT(node_->count_subscribers("/wire/to_peer"), 0u);
}

// What we write for another process also reaches our own DDS reader of the topic; there it is
// dropped, so our subscription gets each of our messages once, in process.
TEST_F(TwoProcesses, OurSubscriptionGetsOurMessagesOnceWhileAPeerAlsoTakesThem)
{
  StartPeer();
  TopicRecorder<StringMsg> ours(node_, "/wire/to_peer");
  TopicRecorder<StringMsg> from_peer(node_, "/wire/from_peer");
  int sent = 0;
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&] {
        SendToPeer("once");
        ++sent;
        return from_peer.WaitForMessage(
          [](const StringMsg & m) {return m.data == "echo:once";}, 1s);
      }, kWait));
  // Queued behind every copy of the messages sent before it.
  SendToPeer("last");
  ASSERT_TRUE(ours.WaitForMessage([](const StringMsg & m) {return m.data == "last";}, kWait));
  const auto messages = ours.Messages();
  EXPECT_EQ(sent, std::count_if(messages.begin(), messages.end(), [](const StringMsg & m) {
      return m.data == "once";
    }));
}

TEST_F(TwoProcesses, LargeSamplesTravelToThePeerAndBackIntact)
{
  using Bytes = std_msgs::msg::UInt8MultiArray;
  StartPeer();
  TopicRecorder<Bytes> from_peer(node_, "/wire/bytes_from_peer");
  auto to_peer = node_->create_publisher<Bytes>("/wire/bytes_to_peer", 10);
  auto echoed = [&](const Bytes & sent, std::chrono::milliseconds wait) {
      return from_peer.WaitForMessage([&](const Bytes & m) {return m == sent;}, wait);
    };
  Bytes probe;
  // Our graph may still hold the reader of an earlier test's peer: send until the echo comes.
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {
        to_peer->publish(probe);
        return echoed(probe, 1s);
      }, kWait));
  for (size_t size : {size_t{31}, size_t{64} << 10, size_t{1} << 20, size_t{4} << 20}) {
    Bytes message;
    message.layout.data_offset = static_cast<uint32_t>(size);
    message.data.resize(size);
    for (size_t i = 0; i < size; ++i) {
      message.data[i] = static_cast<uint8_t>(i * 7 + size);
    }
    to_peer->publish(message);
    EXPECT_TRUE(echoed(message, kWait)) << "size " << size;
  }
}

TEST_F(TwoProcesses, ServiceOfThePeerAnswers)
{
  StartPeer();
  auto client = node_->create_client<AddTwoInts>("/wire/peer_add");
  ASSERT_TRUE(client->wait_for_service(kWait));
  for (int64_t a : {int64_t{2}, int64_t{-40}, int64_t{1} << 40}) {
    auto request = std::make_shared<AddTwoInts::Request>();
    request->a = a;
    request->b = 3;
    auto future = client->async_send_request(request);
    ASSERT_EQ(std::future_status::ready, future.wait_for(kWait));
    EXPECT_EQ(a + 3, future.get()->sum);
  }
}

// A caller that lets go of its client as soon as the reply is in (as a one-shot helper does)
// while the reply's delivery is still on its way out of the transport.
TEST_F(TwoProcesses, ClientDroppedAsSoonAsItsReplyArrives)
{
  StartPeer();
  for (int64_t call = 0; call < 20; ++call) {
    auto client = node_->create_client<AddTwoInts>("/wire/peer_add");
    ASSERT_TRUE(client->wait_for_service(kWait));
    auto request = std::make_shared<AddTwoInts::Request>();
    request->a = call;
    request->b = 1;
    auto future = client->async_send_request(request);
    ASSERT_EQ(std::future_status::ready, future.wait_for(kWait)) << call;
    EXPECT_EQ(call + 1, future.get()->sum);
  }
}

TEST_F(TwoProcesses, PeerCallsOurService)
{
  StartPeer();
  auto service = node_->create_service<AddTwoInts>(
    "/wire/test_add", [](std::shared_ptr<AddTwoInts::Request> request,
    std::shared_ptr<AddTwoInts::Response> response) {response->sum = request->a + request->b;});
  TopicRecorder<StringMsg> from_peer(node_, "/wire/from_peer");
  // The peer's client may still be discovering the service: ask until it answers.
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&] {
        SendToPeer("call:40,2");
        return from_peer.WaitForMessage([](const StringMsg & m) {return m.data == "sum:42";}, 1s);
      }, kWait));
}

TEST_F(TwoProcesses, ActionGoalGetsFeedbackAndResult)
{
  StartPeer();
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  std::atomic<int> feedback_count{0};
  rclcpp_action::Client<Fibonacci>::SendGoalOptions options;
  options.feedback_callback = [&](auto, const std::shared_ptr<const Fibonacci::Feedback> & fb) {
      if (!fb->partial_sequence.empty()) {
        ++feedback_count;
      }
    };
  Fibonacci::Goal goal;
  goal.order = 6;
  auto goal_future = client->async_send_goal(goal, options);
  ASSERT_EQ(std::future_status::ready, goal_future.wait_for(kWait));
  auto handle = goal_future.get();
  ASSERT_TRUE(handle);
  auto result_future = client->async_get_result(handle);
  ASSERT_EQ(std::future_status::ready, result_future.wait_for(kWait));
  auto result = result_future.get();
  EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, result.code);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 1, 2, 3, 5}), result.result->sequence);
  EXPECT_GT(feedback_count.load(), 0);
}

TEST_F(TwoProcesses, ActionGoalIsCanceled)
{
  StartPeer();
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  std::promise<void> first_feedback;
  std::atomic<bool> got_feedback{false};
  rclcpp_action::Client<Fibonacci>::SendGoalOptions options;
  options.feedback_callback = [&](auto, auto) {
      if (!got_feedback.exchange(true)) {
        first_feedback.set_value();
      }
    };
  Fibonacci::Goal goal;
  goal.order = 1000;
  auto goal_future = client->async_send_goal(goal, options);
  ASSERT_EQ(std::future_status::ready, goal_future.wait_for(kWait));
  auto handle = goal_future.get();
  ASSERT_TRUE(handle);
  ASSERT_EQ(std::future_status::ready, first_feedback.get_future().wait_for(kWait));
  auto cancel_future = client->async_cancel_goal(handle);
  ASSERT_EQ(std::future_status::ready, cancel_future.wait_for(kWait));
  EXPECT_EQ(1u, cancel_future.get()->goals_canceling.size());
  auto result_future = client->async_get_result(handle);
  ASSERT_EQ(std::future_status::ready, result_future.wait_for(kWait));
  EXPECT_EQ(rclcpp_action::ResultCode::CANCELED, result_future.get().code);
}

// The peer accepts and starts each goal at once; its status and its answer travel apart, and
// the goal is executing here whichever comes first.
TEST_F(TwoProcesses, GoalThePeerExecutesAtOnceIsExecutingHere)
{
  StartPeer();
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  Fibonacci::Goal goal;
  goal.order = 1000;  // runs until canceled
  for (int i = 0; i < 3; ++i) {
    auto goal_future = client->async_send_goal(goal);
    ASSERT_EQ(std::future_status::ready, goal_future.wait_for(kWait));
    auto handle = goal_future.get();
    ASSERT_TRUE(handle);
    EXPECT_TRUE(velkaron_test::WaitUntil(
        [&] {return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_EXECUTING;},
        5s)) << "goal " << i << " stays in status " << static_cast<int>(handle->get_status());
    auto result_future = client->async_get_result(handle);
    auto cancel_future = client->async_cancel_goal(handle);
    ASSERT_EQ(std::future_status::ready, cancel_future.wait_for(kWait));
    ASSERT_EQ(std::future_status::ready, result_future.wait_for(kWait));
    EXPECT_EQ(rclcpp_action::ResultCode::CANCELED, result_future.get().code);
  }
}

// Clients that went before the peer answered their goals leave the peer answering the next.
TEST_F(TwoProcesses, GoalsOfClientsGoneBeforeTheAnswerLeaveThePeerAnswering)
{
  StartPeer();
  Fibonacci::Goal goal;
  goal.order = 1000;  // runs until canceled
  for (int i = 0; i < 3; ++i) {
    auto gone = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
    ASSERT_TRUE(gone->wait_for_action_server(kWait));
    auto unanswered = gone->async_send_goal(goal);
    gone.reset();
    EXPECT_EQ(std::future_status::ready, unanswered.wait_for(kWait));
  }
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  goal.order = 3;
  // The peer answers only a client whose reply reader it has met; one it has not met within its
  // wait (100 ms, as Humble waits) has its answer dropped with a line saying so, which a loaded
  // machine can bring about for a client just made. A goal whose answer may have been dropped
  // that way is sent again; any other silence is the peer's.
  const std::string dropped = "dropped: the client's reply reader never matched";
  std::shared_future<rclcpp_action::ClientGoalHandle<Fibonacci>::SharedPtr> goal_future;
  for (int send = 0; send < 5; ++send) {
    const size_t drops_before = PeerLinesContaining(dropped);
    goal_future = client->async_send_goal(goal);
    velkaron_test::WaitUntil([&] {
        return goal_future.wait_for(0s) == std::future_status::ready ||
               PeerLinesContaining(dropped) > drops_before;
      }, kWait);
    if (goal_future.wait_for(0s) == std::future_status::ready) {
      break;
    }
  }
  ASSERT_EQ(std::future_status::ready, goal_future.wait_for(0s));
  auto handle = goal_future.get();
  ASSERT_TRUE(handle);
  auto result_future = client->async_get_result(handle);
  ASSERT_EQ(std::future_status::ready, result_future.wait_for(kWait));
  EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, result_future.get().code);
  auto cancel_all = client->async_cancel_all_goals();
  ASSERT_EQ(std::future_status::ready, cancel_all.wait_for(kWait));
}

// Goals sent at once, each ending at once at the peer, all end here with their results.
TEST_F(TwoProcesses, GoalsSentAtOnceAllEndHere)
{
  StartPeer();
  auto client = rclcpp_action::create_client<Fibonacci>(node_, "/wire/fibonacci");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  constexpr int kGoals = 8;
  std::vector<std::shared_future<rclcpp_action::ClientGoalHandle<Fibonacci>::SharedPtr>> sent;
  std::vector<std::promise<int>> results(kGoals);
  for (int i = 0; i < kGoals; ++i) {
    Fibonacci::Goal goal;
    goal.order = i % 2;
    rclcpp_action::Client<Fibonacci>::SendGoalOptions options;
    options.result_callback = [&results, i](const auto & wrapped) {
        results[i].set_value(static_cast<int>(wrapped.code));
      };
    sent.push_back(client->async_send_goal(goal, options));
  }
  for (int i = 0; i < kGoals; ++i) {
    ASSERT_EQ(std::future_status::ready, sent[i].wait_for(kWait)) << "goal " << i;
    ASSERT_TRUE(sent[i].get()) << "goal " << i;
    auto result = results[i].get_future();
    ASSERT_EQ(std::future_status::ready, result.wait_for(kWait)) << "goal " << i;
    EXPECT_EQ(static_cast<int>(rclcpp_action::ResultCode::SUCCEEDED), result.get());
    EXPECT_TRUE(velkaron_test::WaitUntil(
        [&] {return sent[i].get()->get_status() ==
        action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;}, 5s))
      << "goal " << i << " stays in status " << static_cast<int>(sent[i].get()->get_status());
  }
}

TEST_F(TwoProcesses, TransientLocalLateJoinerGetsTheKeptSamples)
{
  StartPeer();
  TopicRecorder<StringMsg> latched(node_, "/wire/latched", rclcpp::QoS(10).transient_local());
  ASSERT_TRUE(latched.WaitForCount(2, kWait));
  std::vector<std::string> texts;
  for (const auto & message : latched.Messages()) {
    texts.push_back(message.data);
  }
  EXPECT_EQ((std::vector<std::string>{"latched-2", "latched-3"}), texts);
}

TEST_F(TwoProcesses, LateJoiningPeerGetsOurKeptSamples)
{
  auto latched = node_->create_publisher<StringMsg>(
    "/wire/test_latched", rclcpp::QoS(1).transient_local());
  StringMsg message;
  message.data = "old";
  latched->publish(message);
  message.data = "kept";
  latched->publish(message);
  TopicRecorder<StringMsg> from_peer(node_, "/wire/from_peer", rclcpp::QoS(10).transient_local());
  StartPeer();
  EXPECT_TRUE(from_peer.WaitForMessage(
      [](const StringMsg & m) {return m.data == "latched:kept";}, kWait));
  // The peer echoes in order: an older sample would have come back before the kept one.
  for (const auto & echoed : from_peer.Messages()) {
    EXPECT_NE("latched:old", echoed.data);
  }
}

TEST_F(TwoProcesses, PeerDyingMidCallTimesOutAsInProcess)
{
  StartPeer(wire_test::KilledPeerEnvironment(files_));
  auto client = node_->create_client<AddTwoInts>("/wire/peer_silent");
  ASSERT_TRUE(client->wait_for_service(kWait));
  auto future = client->async_send_request(std::make_shared<AddTwoInts::Request>());
  peer_->Signal(SIGKILL);
  ASSERT_TRUE(peer_->Wait(kWait));
  // The service never answers and its process is gone: the call stays pending until dropped.
  EXPECT_EQ(std::future_status::timeout, future.wait_for(0s));
  EXPECT_TRUE(client->remove_pending_request(future.request_id));
}

// A supervisor restarts a peer that was killed while it wrote to us over shared memory, with the
// same settings: its participant numbers itself as the killed one did. Every time, we hear the
// restarted one within a few seconds.
TEST_F(TwoProcesses, RestartedPeerIsHeardAfterOneWasKilledWritingToUsOverSharedMemory)
{
  using Bytes = std_msgs::msg::UInt8MultiArray;
  constexpr int kRuns = 20;
  constexpr auto kHeardWithin = 10s;
  const std::map<std::string, std::string> env{
    {"FASTRTPS_DEFAULT_PROFILES_FILE", wire_test::ShortLeaseProfile(files_)}};
  std::atomic<uint32_t> echoes{0};
  std::atomic<uint32_t> last_echo{0};
  auto from_peer = node_->create_subscription<Bytes>(
    "/wire/bytes_from_peer", 10, [&](std::shared_ptr<const Bytes> message) {
      uint32_t number = 0;
      std::memcpy(&number, message->data.data(), sizeof(number));
      last_echo = number;
      ++echoes;
    });
  auto to_peer = node_->create_publisher<Bytes>("/wire/bytes_to_peer", 10);
  // Small samples: the buffers of ours a killed peer still held stay taken in our shared-memory
  // segment for good, and a stream of large ones would fill it within a few runs.
  Bytes message;
  message.data.resize(64);
  uint32_t number = 0;
  auto send = [&]() {
      ++number;
      std::memcpy(message.data.data(), &number, sizeof(number));
      to_peer->publish(message);
    };
  // Until the echo of a probe sent now comes back, or `limit` has passed.
  auto echoed_within = [&](std::chrono::steady_clock::duration limit) {
      const auto deadline = std::chrono::steady_clock::now() + limit;
      while (std::chrono::steady_clock::now() < deadline) {
        send();
        const uint32_t probe = number;
        if (velkaron_test::WaitUntil([&] {return last_echo >= probe;}, 100ms)) {
          return true;
        }
      }
      return false;
    };
  std::vector<std::string> dead_files;
  std::string figures;
  int heard = 0;
  // Each restarted peer is the one killed in the next run.
  StartPeer(env);
  ASSERT_TRUE(echoed_within(kWait)) << "the first peer was never heard";
  for (int run = 0; run < kRuns; ++run) {
    // Killed while it echoes a stream of ours, after 1 to 40 more echoes.
    const uint32_t kill_after = echoes + 1 + static_cast<uint32_t>(run * 7 % 40);
    while (echoes < kill_after) {
      send();
    }
    peer_->Signal(SIGKILL);
    ASSERT_TRUE(peer_->Wait(kWait));
    dead_files.insert(dead_files.end(), peer_files_.begin(), peer_files_.end());
    peer_.reset();
    StartPeer(env);
    const auto restarted = std::chrono::steady_clock::now();
    const bool heard_now = echoed_within(kHeardWithin);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - restarted);
    heard += heard_now ? 1 : 0;
    figures += " " + (heard_now ? std::to_string(took.count()) + "ms" : std::string("-"));
    EXPECT_TRUE(heard_now) << "run " << run << ": the restarted peer was not heard within " <<
      std::chrono::duration_cast<std::chrono::seconds>(kHeardWithin).count() << " s";
    if (!heard_now) {
      ASSERT_TRUE(echoed_within(kWait)) << "run " << run << ": the restarted peer is not heard";
    }
  }
  std::fprintf(stderr, "restarted peer heard in %d of %d runs, after:%s\n", heard, kRuns,
    figures.c_str());
  // The last one ends in order in TearDown; the files of the killed ones go when we do, since we
  // keep their ports open.
  wire_test::RemoveFilesOfDeadOwnersAtExit(dead_files);
}

// Endpoints of the peer whose QoS keep them from ours: ours do not count them, and each warns as
// rclcpp does. Those that match are counted.
TEST_F(TwoProcesses, PeerEndpointsWhoseQosDoNotMatchAreWarnedOfAndNotCounted)
{
  StartPeer();
  velkaron_test::LogCapture log;
  // The peer's publisher is best effort: our reliable subscription does not match it.
  auto reliable = node_->create_subscription<StringMsg>(
    "/wire/best_effort", 10, [](const StringMsg &) {});
  std::atomic<int> heard{0};
  auto best_effort = node_->create_subscription<StringMsg>(
    "/wire/best_effort", rclcpp::QoS(10).best_effort(), [&](const StringMsg &) {++heard;});
  // Its subscriptions are reliable, and one of them transient local.
  auto best_effort_out = node_->create_publisher<StringMsg>(
    "/wire/to_peer", rclcpp::QoS(10).best_effort());
  auto volatile_out = node_->create_publisher<StringMsg>("/wire/test_latched", 10);
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&] {
        SendToPeer("best_effort:x");
        return velkaron_test::WaitUntil([&] {return heard > 0;}, 1s);
      }, kWait));
  auto warned = [&](const std::string & text) {
      return velkaron_test::WaitUntil(
        [&] {return log.Count("WARN test_node: " + text) >= 1;}, kWait);
    };
  EXPECT_TRUE(
    warned(
      "New publisher discovered on topic '/wire/best_effort', offering incompatible QoS. No "
      "messages will be received from it. Last incompatible policy: RELIABILITY_QOS_POLICY"));
  EXPECT_TRUE(
    warned(
      "New subscription discovered on topic '/wire/to_peer', requesting incompatible QoS. No "
      "messages will be sent to it. Last incompatible policy: RELIABILITY_QOS_POLICY"));
  EXPECT_TRUE(
    warned(
      "New subscription discovered on topic '/wire/test_latched', requesting incompatible QoS. "
      "No messages will be sent to it. Last incompatible policy: DURABILITY_QOS_POLICY"));
  EXPECT_EQ(reliable->get_publisher_count(), 0u);
  EXPECT_GE(best_effort->get_publisher_count(), 1u);
  EXPECT_EQ(best_effort_out->get_subscription_count(), 0u);
  EXPECT_EQ(volatile_out->get_subscription_count(), 0u);
  EXPECT_GE(node_->count_subscribers("/wire/test_latched"), 1u);
}

TEST_F(TwoProcesses, PeerInAnotherDomainIsNotReached)
{
  // Peers of earlier tests leave our graph when their end is known (a killed one's lease ends).
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {return node_->count_publishers("/wire/from_peer") == 0;}, 2 * kWait));
  startup_test::ChildProcess elsewhere(
    WIRE_PEER_EXE, std::vector<std::string>{},
    {{"ROS_DOMAIN_ID", std::to_string(wire_test::OtherDomainId())}});
  ASSERT_TRUE(elsewhere.WaitForLine("peer ready", kWait)) << elsewhere.Stderr();
  const auto elsewhere_files = wire_test::SharedMemoryFiles(std::to_string(elsewhere.Pid()));
  // A peer of our domain, started after it, is found: by then the other would have been too.
  StartPeer();
  auto client = node_->create_client<AddTwoInts>("/wire/peer_add");
  EXPECT_TRUE(client->wait_for_service(kWait));
  EXPECT_TRUE(velkaron_test::WaitUntil(
      [&] {return node_->count_publishers("/wire/from_peer") >= 1;}, kWait));
  EXPECT_EQ(1u, node_->count_publishers("/wire/from_peer"));
  elsewhere.Signal(SIGTERM);
  EXPECT_TRUE(elsewhere.Wait(kWait));
  wire_test::RemoveFilesOfDeadOwners(elsewhere_files);
}

// A Fast DDS profiles file as Humble users tune their transports: the example for large samples
// gives our participant its 4 MiB shared-memory segment, and localhost-only mode keeps its UDP
// transport on loopback.
TEST_F(TwoProcesses, ProfilesFileTunesTheTransportsAndKeepsThemOnLoopback)
{
  StartPeer({{"FASTRTPS_DEFAULT_PROFILES_FILE", LARGE_SAMPLES_PROFILES}});
  TopicRecorder<StringMsg> from_peer(node_, "/wire/from_peer");
  // Our graph may still hold the reader of an earlier test's peer: send until the echo comes.
  ASSERT_TRUE(velkaron_test::WaitUntil(
      [&] {
        SendToPeer("tuned");
        return from_peer.WaitForMessage(
          [](const StringMsg & m) {return m.data == "echo:tuned";}, 1s);
      }, kWait));
  const std::string pid = std::to_string(peer_->Pid());
  auto segments = wire_test::SharedMemorySegments(pid);
  EXPECT_TRUE(std::any_of(
      segments.begin(), segments.end(), [](size_t size) {return size >= (size_t{4} << 20);}));
  auto addresses = wire_test::UdpAddresses(pid, "/proc/net/udp");
  ASSERT_FALSE(addresses.empty());
  for (const auto & address : addresses) {
    EXPECT_TRUE(wire_test::IsLoopbackOrDiscoveryGroup(address)) << address;
  }
  EXPECT_TRUE(wire_test::UdpAddresses(pid, "/proc/net/udp6").empty());
  const auto memberships = wire_test::MulticastMemberships(pid);
  ASSERT_FALSE(memberships.empty());
  for (const auto & membership : memberships) {
    EXPECT_EQ("lo", membership.device) << "group " << membership.group;
  }
}

// A Humble tool learns which nodes a process holds from "ros_discovery_info": read here with a
// raw DDS reader, as another ROS 2 implementation reads it.
bool HoldsNode(
  const wire_test::Bytes & sample, const std::string & namespace_, const std::string & name,
  size_t writers, rmw_dds_common::msg::ParticipantEntitiesInfo * info_out = nullptr)
{
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  std::string error;
  if (!rosidl_typesupport_cdr::Deserialize(sample.data(), sample.size(), info, &error)) {
    return false;
  }
  for (const auto & node : info.node_entities_info_seq) {
    if (node.node_namespace == namespace_ && node.node_name == name &&
      node.writer_gid_seq.size() == writers)
    {
      if (info_out) {
        *info_out = info;
      }
      return true;
    }
  }
  return false;
}

bool LacksNode(const wire_test::Bytes & sample, const std::string & name)
{
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  std::string error;
  if (!rosidl_typesupport_cdr::Deserialize(sample.data(), sample.size(), info, &error)) {
    return false;
  }
  return std::none_of(
    info.node_entities_info_seq.begin(), info.node_entities_info_seq.end(),
    [&](const auto & node) {return node.node_name == name;});
}

TEST_F(TwoProcesses, DiscoveryInfoListsOurNodesWithTheirEndpointsAsTheyComeAndGo)
{
  wire_test::RawPeer raw;
  auto * discovery = raw.KeepingReader(
    "ros_discovery_info", "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_", true);
  auto probe = std::make_shared<rclcpp::Node>("probe", "/wire_ns");
  // Its own writers: /rosout, /parameter_events and the six parameter services' replies.
  constexpr size_t own_writers = 8;
  rmw_dds_common::msg::ParticipantEntitiesInfo info;
  ASSERT_TRUE(
    raw.WaitForSample(
      discovery,
      [&](const wire_test::Bytes & sample) {
        return HoldsNode(sample, "/wire_ns", "probe", own_writers, &info);
      }, kWait));
  // The participant's gid: its GUID prefix and entity id 00.00.01.c1, zero-padded to 24 bytes;
  // every endpoint gid shares the prefix.
  EXPECT_EQ((std::vector<uint8_t>{0, 0, 1, 0xc1, 0, 0, 0, 0, 0, 0, 0, 0}),
    std::vector<uint8_t>(info.gid.data.begin() + 12, info.gid.data.end()));
  for (const auto & node : info.node_entities_info_seq) {
    for (const auto * gids : {&node.reader_gid_seq, &node.writer_gid_seq}) {
      for (const auto & gid : *gids) {
        EXPECT_TRUE(std::equal(gid.data.begin(), gid.data.begin() + 12, info.gid.data.begin()));
      }
    }
  }

  auto publisher = probe->create_publisher<StringMsg>("/wire/probe", 10);
  EXPECT_TRUE(
    raw.WaitForSample(
      discovery,
      [&](const wire_test::Bytes & sample) {
        return HoldsNode(sample, "/wire_ns", "probe", own_writers + 1);
      }, kWait));
  EXPECT_TRUE(
    velkaron_test::WaitUntil(
      [&] {
        return probe->get_publisher_names_and_types_by_node("probe", "/wire_ns").count(
          "/wire/probe") == 1;
      }, kWait));
  publisher.reset();
  probe.reset();
  EXPECT_TRUE(
    raw.WaitForSample(
      discovery,
      [&](const wire_test::Bytes & sample) {return LacksNode(sample, "probe");}, kWait));
}

TEST_F(TwoProcesses, OtherProcessesNodesAreInTheGraphUntilTheyLeave)
{
  StartPeer();
  const auto has_peer = [this] {
      auto names = node_->get_node_names();
      return std::find(names.begin(), names.end(), "/wire_peer") != names.end();
    };
  // The peer's node is announced before its endpoints are discovered: wait for both.
  const auto has_peer_endpoints = [&] {
      return has_peer() &&
             node_->get_publisher_names_and_types_by_node("wire_peer", "/").count("/wire/from_peer") &&
             node_->get_service_names_and_types_by_node("wire_peer", "/").count("/wire/peer_add") &&
             node_->get_subscriber_names_and_types_by_node("wire_peer", "/").count("/wire/to_peer");
    };
  ASSERT_TRUE(velkaron_test::WaitUntil(has_peer_endpoints, kWait));
  const auto published = node_->get_publisher_names_and_types_by_node("wire_peer", "/");
  ASSERT_EQ(1u, published.count("/wire/from_peer"));
  EXPECT_EQ(std::vector<std::string>{"std_msgs/msg/String"}, published.at("/wire/from_peer"));
  EXPECT_EQ(1u, node_->get_service_names_and_types_by_node("wire_peer", "/").count("/wire/peer_add"));
  EXPECT_EQ(
    1u, node_->get_subscriber_names_and_types_by_node("wire_peer", "/").count("/wire/to_peer"));
  EXPECT_THROW(node_->get_publisher_names_and_types_by_node("nobody", "/"), std::runtime_error);

  peer_->Signal(SIGTERM);
  ASSERT_TRUE(peer_->Wait(kWait));
  EXPECT_TRUE(velkaron_test::WaitUntil([&] {return !has_peer();}, kWait));
}

TEST_F(TwoProcesses, NodeOfANameAlreadyInTheGraphGetsAnErrorLine)
{
  velkaron_test::LogCapture logs(true);
  auto twin = MakeNode("wire_peer");
  StartPeer();
  // The peer's announcement names a node we hold.
  EXPECT_TRUE(
    velkaron_test::WaitUntil(
      [&] {
        return logs.Count(
          "A node named '/wire_peer' is already in the ROS graph (DDS participant") == 1;
      }, kWait)) << ::testing::PrintToString(logs.All());
  // A node made once the other is known is told at once; a node of this process counts too.
  auto third = std::make_shared<rclcpp::Node>("wire_peer");
  EXPECT_EQ(1u, logs.Count("A node named '/wire_peer' is already in the ROS graph (this process)"));
  twin.reset();
  third.reset();
  auto fifth = std::make_shared<rclcpp::Node>("wire_peer");
  EXPECT_EQ(
    2u, logs.Count("A node named '/wire_peer' is already in the ROS graph (DDS participant"));
}

}  // namespace
