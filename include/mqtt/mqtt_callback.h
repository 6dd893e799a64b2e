#ifndef MQTT_MQTT_CALLBACK_H
#define MQTT_MQTT_CALLBACK_H

#include <mqtt/async_client.h>

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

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

  void Attach(const std::shared_ptr<observer::Observer> & receiver);
  // Calls `fn` on each live receiver, in attachment order, outside the observer mutex;
  // forgets destroyed ones.
  void ForEach(const std::function<void(observer::Observer &)> & fn);

  // True on a thread that is inside one of these callbacks, i.e. on the library's own thread
  // while it is serving a client.
  static bool InsideCallback();

  void connected(const std::string & cause) override;
  void connection_lost(const std::string & cause) override;
  void message_arrived(mqtt::const_message_ptr message) override;
  void delivery_complete(mqtt::delivery_token_ptr token) override;

private:
  std::function<void()> on_connected_;
  std::mutex observer_mutex_;
  std::list<std::weak_ptr<observer::Observer>> observers_;
};

}  // namespace mqtt_callback

#endif  // MQTT_MQTT_CALLBACK_H
