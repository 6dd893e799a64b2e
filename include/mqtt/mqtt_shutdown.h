#ifndef MQTT_MQTT_SHUTDOWN_H
#define MQTT_MQTT_SHUTDOWN_H

#include <mqtt/async_client.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velkaron_mqtt
{

// Takes a Paho client out of service so that it can be freed. The library's worker threads are
// shared by every client of the process and keep using a client until its disconnect has
// completed: freeing it earlier (a disconnect still queued, an acknowledgement of a received
// message still being sent, an automatic reconnect under way) lets them touch freed memory.
// So: no more callbacks into the owner, disconnect whatever the connection state is (that also
// stops automatic reconnects) and wait up to `timeout` for the library to confirm. A client
// whose disconnect is not confirmed in time gives false: the caller then must not free it.
inline bool ShutDownClient(mqtt::async_client & client, std::chrono::milliseconds timeout)
{
  try {
    client.disable_callbacks();
  } catch (const mqtt::exception &) {
    // Refused while a connect is under way: the disconnect below ends it; the callbacks'
    // owner is still alive until this returns.
  }
  try {
    auto token = client.disconnect();
    if (!token->wait_for(timeout)) {
      return false;
    }
  } catch (const mqtt::exception &) {
    // Not connected (nothing in flight), or the disconnect failed and the library closed the
    // connection itself; either way the library is done with the client.
  }
  return true;
}

// Keeps what a client whose shutdown was not confirmed may still use (the client itself, the
// objects its callbacks point to) until the process ends: a leak instead of a crash.
inline void KeepForLibrary(std::shared_ptr<void> object)
{
  static std::mutex mutex;
  static auto * kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard<std::mutex> lock(mutex);
  kept->push_back(std::move(object));
}

}  // namespace velkaron_mqtt

#endif  // MQTT_MQTT_SHUTDOWN_H
