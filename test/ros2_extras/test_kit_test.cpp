/*
 * Tests the ROS test helpers themselves: a scripted service against a real client, and a topic
 * recorder against an injector. The fixture puts service and client on the node of the RosTest
 * base, and every wait has a limit or is left to a helper. In the service test the order of steps
 * matters, since each script applies to the calls that follow it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "support/ros/ros_test.h"
#include "support/ros/scripted_service.h"
#include "support/ros/topic_injector.h"
#include "support/ros/topic_recorder.h"
#include "test_interfaces/srv/add_two_ints.hpp"

namespace {

using AddTwoInts = test_interfaces::srv::AddTwoInts;
using namespace std::chrono_literals;

class TestKitTest : public velkaron_test::RosTest {
 protected:
  void SetUp() override {
    // Runs first because the lines below use the base class's node_.
    RosTest::SetUp();
    service_ = std::make_unique<velkaron_test::ScriptedService<AddTwoInts>>(node_, "add");
    client_ = node_->create_client<AddTwoInts>("add");
    ASSERT_TRUE(client_->wait_for_service(5s));
  }

  // Sharing the future lets a test poll it, keep it while later calls run and read it more than
  // once.
  rclcpp::Client<AddTwoInts>::SharedFuture Call(int64_t a, int64_t b) {
    auto request = std::make_shared<AddTwoInts::Request>();
    request->a = a;
    request->b = b;
    return client_->async_send_request(request).future.share();
  }

  static AddTwoInts::Response Sum(int64_t sum) {
    AddTwoInts::Response response;
    response.sum = sum;
    return response;
  }

  std::unique_ptr<velkaron_test::ScriptedService<AddTwoInts>> service_;
  rclcpp::Client<AddTwoInts>::SharedPtr client_;
};

TEST_F(TestKitTest, ServiceAnswersAsScripted) {
  service_->AnswerWith([](const AddTwoInts::Request& request) {
    return Sum(request.a + request.b);
  });
  auto now = Call(2, 3);
  ASSERT_EQ(now.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(now.get()->sum, 5);

  // The fixed 42 does not match 1 + 1, so the reply must come from the script and not from the
  // earlier sum.
  service_->AnswerAfter(100ms, Sum(42));
  auto later = Call(1, 1);
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(later.get()->sum, 42);

  service_->NeverAnswer();
  auto never = Call(7, 7);
  // Counts the two answered calls as well. Waiting here makes sure the third request has arrived
  // before the script changes, otherwise it could be answered with 8.
  ASSERT_TRUE(service_->WaitForRequests(3));
  // Replies come back in order: once the next one is in, the dropped request has had its turn.
  service_->Answer(Sum(8));
  auto next = Call(4, 4);
  ASSERT_EQ(next.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(next.get()->sum, 8);
  // A zero wait only polls: timeout means that no reply has been set.
  EXPECT_EQ(never.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(service_->Requests()[2].a, 7);
}

TEST_F(TestKitTest, RemovedServiceIsAbsentUntilRestored) {
  service_->Remove();
  EXPECT_FALSE(client_->wait_for_service(100ms));
  service_->Restore();
  EXPECT_TRUE(client_->wait_for_service(5s));
  auto answer = Call(0, 0);
  EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
}

TEST_F(TestKitTest, RecorderSeesWhatTheInjectorPublishes) {
  velkaron_test::TopicRecorder<std_msgs::msg::String> recorder(node_, "chatter");
  velkaron_test::TopicInjector<std_msgs::msg::String> injector(node_, "chatter");
  // Publishing before the recorder's subscription is matched could lose the first messages and
  // leave the count below 3.
  ASSERT_TRUE(injector.WaitForSubscribers());
  for (const char* text : {"a", "b", "c"}) {
    std_msgs::msg::String message;
    message.data = text;
    injector.Publish(message);
  }
  ASSERT_TRUE(recorder.WaitForCount(3));
  // Nothing is published after "c", so "b" can be found only if messages already recorded are
  // searched too.
  EXPECT_TRUE(recorder.WaitForMessage([](const auto& m) { return m.data == "b"; }));
  EXPECT_EQ(recorder.Last().data, "c");
  recorder.Clear();
  EXPECT_EQ(recorder.Count(), 0u);
}

}  // namespace
