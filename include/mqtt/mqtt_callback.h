#ifndef MQTT_MQTT_CALLBACK_H
#define MQTT_MQTT_CALLBACK_H

#include <mqtt/async_client.h>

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
  // Receivers whose last reference a call held, destroyed in order on a thread of their own,
  // and other work that must not run on the library's thread.
  struct Releaser
  {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> work;
    bool stopping = false;
  };
  static void Release(const std::shared_ptr<Releaser> & releaser);
  void HandOver(std::vector<std::shared_ptr<observer::Observer>> held);

  std::mutex connected_mutex_;
  std::function<void()> on_connected_;
  std::shared_ptr<Releaser> releaser_ = std::make_shared<Releaser>();
  std::thread release_thread_;
  std::mutex observer_mutex_;
  std::function<void()> hand_over_pause_;
  std::list<std::weak_ptr<observer::Observer>> observers_;
};

}  // namespace mqtt_callback

#endif  // MQTT_MQTT_CALLBACK_H
