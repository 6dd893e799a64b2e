#ifndef COMMON_UTIL_INSTANCE_HOLDER_H
#define COMMON_UTIL_INSTANCE_HOLDER_H

#include <memory>
#include <mutex>
#include <utility>

namespace common_util
{

// The process-wide instance of a client: created on first use (safe from several threads at
// once), taken out again when its owner is deactivated; the next use creates a new one.
template <class Client>
class InstanceHolder
{
public:
  template <class Make>
  std::shared_ptr<Client> GetOrCreate(Make make)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!instance_) {
      instance_ = make();
    }
    return instance_;
  }

  std::shared_ptr<Client> Get()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return instance_;
  }

  std::shared_ptr<Client> Take()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(instance_);
  }

private:
  std::mutex mutex_;
  std::shared_ptr<Client> instance_;
};

}  // namespace common_util

#endif  // COMMON_UTIL_INSTANCE_HOLDER_H
