// A Mosquitto broker of the test's own: 127.0.0.1 on a free port, login by user name and
// password only (a password file made with mosquitto_passwd), no persistence. It can be stopped
// and started again on the same port to simulate a broker restart.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace velkaron_test {

class MosquittoBroker {
 public:
  // Writes the configuration and the password file into a fresh temporary directory and starts
  // the broker; Running() tells whether it came up.
  MosquittoBroker(std::string user = "velkaron", std::string password = "86427531");
  ~MosquittoBroker();

  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  // Starts the broker (no-op while running) and waits until it accepts connections.
  bool Start();
  // Stops it (SIGTERM, then waits for the process).
  void Stop();
  bool Restart() {
    Stop();
    return Start();
  }
  bool Running() const { return pid_ > 0; }
  // Freezes the broker (SIGSTOP) and lets it go on (SIGCONT): connections still open and
  // packets queue meanwhile, answered once it goes on.
  void Freeze() const;
  void Thaw() const;
  // Turns Nagle's algorithm off on this process's connections to the broker (the broker sends
  // without it too): a client's message after its acknowledgement of the last one then goes out
  // at once, not after the broker's delayed acknowledgement of that (some 40 ms a hop). Covers the
  // connections open at the call.
  void SendWithoutDelay() const;

  // This process's TCP connections to the broker that are open now (a connect the frozen broker
  // has not answered yet included).
  size_t OpenConnections() const;

  // Lines of the broker's log (notices and information, across restarts) that contain `text`,
  // e.g. "as <client id> " for each accepted connection of that client id.
  size_t LogCount(const std::string& text) const;

  int Port() const { return port_; }
  // "127.0.0.1:<port>", the form of the controller's broker address.
  std::string Address() const;
  // "tcp://127.0.0.1:<port>" for Paho clients of the tests.
  std::string Uri() const { return "tcp://" + Address(); }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }

 private:
  std::string LogPath() const;

  std::string user_;
  std::string password_;
  std::string dir_;
  std::string config_;
  int port_ = 0;
  // Held open for the broker's life: keeps port_ from the brokers of other test processes.
  int port_lock_ = -1;
  pid_t pid_ = -1;
};

}  // namespace velkaron_test
