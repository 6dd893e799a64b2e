#include "support/grpc/call_gate.h"

#include <algorithm>

namespace velkaron_test {

namespace {
// The sync server API has no cancel notification, so a held handler looks at it this often.
constexpr std::chrono::milliseconds kCancelCheck{5};
}  // namespace

bool CallGate::Hold(grpc::ServerContext* context, std::chrono::milliseconds max_wait) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> lock(mutex_);
  ++held_;
  changed_.notify_all();
  bool answer = true;
  while (!open_) {
    if (context != nullptr && context->IsCancelled()) {
      answer = false;
      break;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (max_wait != kForever && waited >= max_wait) {
      break;
    }
    auto slice = kCancelCheck;
    if (max_wait != kForever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(max_wait - waited);
      slice = std::min(slice, std::max(left, std::chrono::milliseconds(1)));
    }
    changed_.wait_for(lock, slice);
  }
  --held_;
  changed_.notify_all();
  return answer;
}

void CallGate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

void CallGate::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

bool CallGate::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

size_t CallGate::Held() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return held_;
}

bool CallGate::WaitHeld(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
}

}  // namespace velkaron_test
