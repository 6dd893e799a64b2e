// A broker that takes TCP connections on 127.0.0.1 and answers little: nothing at all, or only
// the connection (an MQTT 5 CONNACK) and never a subscription or a ping, or the connection and
// a refusal of every subscription (SUBACK "not authorized"). For the link's waits on a broker
// that does not answer and its handling of a refused subscription.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkaron_test {

class MuteBroker {
 public:
  enum class Mode { kSilent, kConnectOnly, kRefuseSubscriptions };
  explicit MuteBroker(Mode mode);
  ~MuteBroker();

  MuteBroker(const MuteBroker&) = delete;
  MuteBroker& operator=(const MuteBroker&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1:<port>", the form of the controller's broker address.
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Packets of this MQTT type (3 publish, 8 subscribe, ...) received so far.
  int Received(int type) const;

 private:
  void Serve();
  void Talk(int fd);

  Mode mode_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<int> connections_;
  std::vector<int> received_types_;
  std::vector<std::thread> talkers_;
  std::thread server_;
};

}  // namespace velkaron_test
