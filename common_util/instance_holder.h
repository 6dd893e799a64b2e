#ifndef COMMON_UTIL_INSTANCE_HOLDER_H
#define COMMON_UTIL_INSTANCE_HOLDER_H

#include <memory>
#include <mutex>
#include <utility>

namespace common_util
{

// A process-wide instance (a client, a node, a service of the task center), read from many
// threads while its owner sets, replaces or clears it: created on first use (safe from several
// threads at once) or set by its owner, taken out again when its owner is deactivated; the next
// use creates a new one. A reader holds its own reference for as long as it uses the instance.
template <class Client>
class InstanceHolder
{
public:
  constexpr InstanceHolder() = default;
  explicit InstanceHolder(std::shared_ptr<Client> instance)
  : instance_(std::move(instance)) {}

  template <class Make>
  std::shared_ptr<Client> GetOrCreate(Make make)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) {
      instance_ = make();
    }
    return instance_;
  }

  std::shared_ptr<Client> Get() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return instance_;
  }

  void Set(std::shared_ptr<Client> instance)
  {
    std::shared_ptr<Client> old;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      old = std::exchange(instance_, std::move(instance));
    }
    // The one it replaces may be destroyed here, outside the lock.
  }

  std::shared_ptr<Client> Take()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(instance_);
  }

private:
  mutable std::mutex mutex_;
  std::shared_ptr<Client> instance_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_INSTANCE_HOLDER_H
