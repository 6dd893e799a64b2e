#ifndef BEHAVIORTREE_CPP_V3_UTILS_SIGNAL_HPP
#define BEHAVIORTREE_CPP_V3_UTILS_SIGNAL_HPP

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace BT
{

// Callbacks called on notify for as long as their subscriber handle is kept.
template <typename... CallableArgs>
class Signal
{
public:
  using CallableFunction = std::function<void (CallableArgs...)>;
  using Subscriber = std::shared_ptr<CallableFunction>;

  void notify(CallableArgs... args)
  {
    std::vector<Subscriber> live;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = subscribers_.begin(); it != subscribers_.end(); ) {
        if (auto subscriber = it->lock()) {
          live.push_back(std::move(subscriber));
          ++it;
        } else {
          it = subscribers_.erase(it);
        }
      }
    }
    for (const auto & subscriber : live) {
      (*subscriber)(args...);
    }
  }

  Subscriber subscribe(CallableFunction function)
  {
    auto subscriber = std::make_shared<CallableFunction>(std::move(function));
    std::lock_guard<std::mutex> lock(mutex_);
    subscribers_.emplace_back(subscriber);
    return subscriber;
  }

private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<CallableFunction>> subscribers_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_UTILS_SIGNAL_HPP
