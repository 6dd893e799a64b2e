#ifndef TASK_CENTER_MAP_ID_HOLDER_H
#define TASK_CENTER_MAP_ID_HOLDER_H

#include <mutex>
#include <string>

namespace task_center
{

// The map id in use: written by the map handlers on executor threads and read by tasks on
// their own threads, so every access goes through the lock.
class MapIdHolder
{
public:
  std::string Get() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return id_;
  }

  void Set(const std::string & id)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id_ = id;
  }

private:
  mutable std::mutex mutex_;
  std::string id_;
};

// Empty until the task center restores the current map while it is configured.
inline MapIdHolder CurrentMapId;

}  // namespace task_center

#endif  // TASK_CENTER_MAP_ID_HOLDER_H
