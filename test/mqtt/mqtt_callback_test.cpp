#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "mqtt/mqtt_callback.h"
#include "support/ros/wait.h"

namespace velkaron_test {
namespace {

// Tells on which thread it was destroyed.
class Receiver : public observer::Observer {
 public:
  explicit Receiver(std::shared_ptr<std::promise<std::thread::id>> died) : died_(std::move(died)) {}
  ~Receiver() { died_->set_value(std::this_thread::get_id()); }
  void MessageArrived(mqtt::const_message_ptr) override {}

 private:
  std::shared_ptr<std::promise<std::thread::id>> died_;
};

// The owner lets go at the one moment between the calling thread's calls and its letting go of
// the receivers: the receiver must still not die on the calling thread.
TEST(MqttCallbackTest, AnOwnerLettingGoDuringTheHandOverNeverLeavesTheDestructorToTheCaller) {
  mqtt_callback::MqttCallback callback;
  auto died = std::make_shared<std::promise<std::thread::id>>();
  auto death = died->get_future();
  auto owner = std::make_shared<Receiver>(died);
  callback.Attach(owner);

  std::promise<void> paused;
  std::promise<void> resume;
  auto resumed = resume.get_future().share();
  std::atomic<bool> first{true};
  callback.SetHandOverPause([&] {
    if (first.exchange(false)) {
      paused.set_value();
      resumed.wait();
    }
  });
  std::thread::id caller;
  std::thread delivery([&] {
    caller = std::this_thread::get_id();
    callback.ForEach([](observer::Observer&) {});
  });
  ASSERT_EQ(paused.get_future().wait_for(kDefaultWait), std::future_status::ready);
  owner.reset();
  resume.set_value();
  delivery.join();
  ASSERT_EQ(death.wait_for(kDefaultWait), std::future_status::ready);
  EXPECT_NE(death.get(), caller);
}

}  // namespace
}  // namespace velkaron_test
