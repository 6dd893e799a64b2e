#ifndef MQTT_OBSERVER_H
#define MQTT_OBSERVER_H

#include <mqtt/async_client.h>

#include <string>

namespace observer
{

// A receiver of base-station traffic. The MQTT client holds receivers only weakly: they are
// created and owned through shared pointers of their concrete type.
class Observer
{
public:
  virtual void ConnectionLost(const std::string & cause) {(void)cause;}
  virtual void MessageArrived(mqtt::const_message_ptr message) = 0;
  virtual void DeliveryComplete(mqtt::delivery_token_ptr token) {(void)token;}
  // Called before every publish of the client, on the publishing thread.
  virtual void OnPublish() {}

protected:
  ~Observer() = default;
};

}  // namespace observer

#endif  // MQTT_OBSERVER_H
