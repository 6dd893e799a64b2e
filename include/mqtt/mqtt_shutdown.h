#ifndef MQTT_MQTT_SHUTDOWN_H
#define MQTT_MQTT_SHUTDOWN_H

#include <mqtt/async_client.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace velkaron_mqtt
{

// Stops a client without waiting: no more callbacks, and a disconnect that also ends automatic
// reconnects. Returns the disconnect's token, or null when the client was not connected. A client
// that was not connected may still be brought back by an automatic reconnect already due or
// under way: one that is freed next is forgotten by the library, one that is kept for it must be
// stopped again once it is connected (the library still calls its connected handler).
inline mqtt::token_ptr StopClient(mqtt::async_client & client)
{
  try {
    client.disable_callbacks();
  } catch (const mqtt::exception &) {
    // Refused while a connect is under way: the disconnect below ends it; the callbacks'
    // owner is still alive until the client is released.
  }
  try {
    return client.disconnect();
  } catch (const mqtt::exception &) {
    return nullptr;  // not connected: nothing in flight
  }
}

// Takes a Paho client out of service so that it can be freed. The library's worker threads are
// shared by every client of the process and keep using a client until its disconnect has
// completed: freeing it earlier (a disconnect still queued, an acknowledgement of a received
// message still being sent, an automatic reconnect under way) lets them touch freed memory.
// So: stop it (StopClient) and wait up to `timeout` for the library to confirm the disconnect.
// A client whose disconnect is not confirmed in time gives false: the caller then must not free
// it. Never call it on the library's own threads: see StopClient and KeepForLibrary.
inline bool ShutDownClient(mqtt::async_client & client, std::chrono::milliseconds timeout)
{
  auto token = StopClient(client);
  try {
    if (token && !token->wait_for(timeout)) {
      return false;
    }
  } catch (const mqtt::exception &) {
    // The disconnect failed and the library closed the connection itself: it is done with
    // the client.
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
