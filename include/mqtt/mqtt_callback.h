#ifndef MQTT_MQTT_CALLBACK_H
#define MQTT_MQTT_CALLBACK_H

#include <mqtt/async_client.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mqtt/observer.h"

namespace mqtt_callback
{

// The library callback of the MQTT client: hands every message, lost connection and completed
// delivery to each receiver that still exists, in the order of attachment.
class MqttCallback : public mqtt::callback
{
public:
  // `on_connected` runs on every (re)connect, on the library's callback thread.
  explicit MqttCallback(std::function<void()> on_connected = {});
  ~MqttCallback() override;

  MqttCallback(const MqttCallback &) = delete;
  MqttCallback & operator=(const MqttCallback &) = delete;

  void Attach(const std::shared_ptr<observer::Observer> & receiver);
  // Calls `fn` on each live receiver, in attachment order, outside the observer mutex;
  // forgets destroyed ones. A receiver whose owners let go meanwhile is destroyed on the
  // releaser thread, never on the calling (delivery or publishing) thread.
  void ForEach(const std::function<void(observer::Observer &)> & fn);

  // True on a thread that is inside one of these callbacks, i.e. on the library's own thread
  // while it is serving a client.
  static bool InsideCallback();

  // Runs `work` on this callback's release thread, never on the calling one: the library's
  // thread holds the library's lock inside a callback, so a call that takes it must go there.
  void RunOffCallbackThread(std::function<void()> work);
  // Runs `stop` (a client's stop) on this callback's stop thread: off the library's thread, and
  // never queued behind a receiver still being let go on the release thread.
  void RunStopOffCallbackThread(std::function<void()> stop);
  // From now on no receiver is called: the client is going (a message or a lost connection that
  // comes before its stop has run reaches nobody).
  void Silence();
  // The (re)connect hook is dropped: its owner is going away. Waits out a hook running now.
  void DropConnectedHook();
  // Runs `hook` on every (re)connect from now on, in place of the one given at construction;
  // waits out a hook running now.
  void SetConnectedHook(std::function<void()> hook);
  // Test seam: runs on a calling thread between calling the receivers and letting them go.
  void SetHandOverPause(std::function<void()> pause);

  void connected(const std::string & cause) override;
  void connection_lost(const std::string & cause) override;
  void message_arrived(mqtt::const_message_ptr message) override;
  void delivery_complete(mqtt::delivery_token_ptr token) override;

private:
  // Work that must not run on the library's thread, done in order on a thread of its own,
  // started on first use.
  class Worker
  {
  public:
    Worker() = default;
    ~Worker();
    Worker(const Worker &) = delete;
    Worker & operator=(const Worker &) = delete;
    void Post(std::function<void()> work);

  private:
    struct Queue
    {
      std::mutex mutex;
      std::condition_variable changed;
      std::deque<std::function<void()>> work;
      bool stopping = false;
    };
    static void Run(const std::shared_ptr<Queue> & queue);

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::mutex thread_mutex_;
    std::thread thread_;
  };
  void HandOver(std::vector<std::shared_ptr<observer::Observer>> held);

  std::mutex connected_mutex_;
  std::function<void()> on_connected_;
  std::atomic<bool> silenced_{false};
  std::mutex observer_mutex_;
  std::function<void()> hand_over_pause_;
  std::list<std::weak_ptr<observer::Observer>> observers_;
  // Last, so their threads have ended before anything else here goes.
  // Receivers whose last reference a call held are destroyed here, with other work.
  Worker releases_;
  // Client stops, never behind a receiver's destruction.
  Worker stops_;
};

}  // namespace mqtt_callback

#endif  // MQTT_MQTT_CALLBACK_H
