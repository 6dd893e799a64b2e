// Holds scripted gRPC handlers back, to make a server answer late or never.
//
//   velkaron_test::CallGate gate;            // closed
//   ... in the handler:  if (!gate.Hold(context)) return grpc::Status::CANCELLED;
//   ... in the test:     ASSERT_TRUE(gate.WaitHeld(1, 2s)); gate.Open();
//
// A held call ends when the gate opens, when its own wait runs out, or when the call is
// cancelled (client deadline, client cancel, server stop), so a never-answering server still
// shuts down cleanly.
#pragma once

#include <grpcpp/server_context.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace velkaron_test {

class CallGate {
 public:
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();

  explicit CallGate(bool open = false) : open_(open) {}

  // Blocks until the gate is open or `max_wait` has passed (true: answer the call), or the call
  // is cancelled (false: the client is no longer waiting).
  bool Hold(grpc::ServerContext* context, std::chrono::milliseconds max_wait = kForever);

  void Open();
  void Close();
  bool IsOpen() const;

  // Number of handlers blocked in Hold right now.
  size_t Held() const;
  // True once at least `count` handlers are blocked in Hold; false when `timeout` passes first.
  bool WaitHeld(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool open_;
  size_t held_ = 0;
};

}  // namespace velkaron_test
