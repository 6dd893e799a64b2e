#ifndef TF2__BUFFER_CORE_H_
#define TF2__BUFFER_CORE_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"
#include "tf2/exceptions.h"
#include "tf2/time.h"

namespace tf2
{

static constexpr Duration BUFFER_CORE_DEFAULT_CACHE_TIME = std::chrono::seconds(10);

/// The frame tree: one parent per frame, a time-ordered history per link (static links hold one
/// value for all time), and chain lookups with interpolation between samples. Thread-safe.
class BufferCore
{
public:
  static const uint32_t MAX_GRAPH_DEPTH = 1000UL;

  explicit BufferCore(Duration cache_time = BUFFER_CORE_DEFAULT_CACHE_TIME);
  virtual ~BufferCore();

  /// Forgets every dynamic sample; static links stay.
  void clear();

  /// Adds one link sample. Returns false (and logs why) for a malformed, self, NaN or outdated
  /// transform.
  bool setTransform(
    const geometry_msgs::msg::TransformStamped & transform, const std::string & authority,
    bool is_static = false);

  /// The transform taking data in \p source_frame to \p target_frame at \p time
  /// (TimePointZero: the latest time all links of the chain have data for).
  /// \throws LookupException, ConnectivityException, ExtrapolationException,
  ///         InvalidArgumentException
  geometry_msgs::msg::TransformStamped lookupTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time) const;

  bool canTransform(
    const std::string & target_frame, const std::string & source_frame,
    const TimePoint & time, std::string * error_msg = nullptr) const;

  std::vector<std::string> getAllFrameNames() const;
  std::string allFramesAsString() const;

  Duration getCacheLength() {return cache_time_;}

  void setUsingDedicatedThread(bool value) {using_dedicated_thread_ = value;}
  bool isUsingDedicatedThread() const {return using_dedicated_thread_;}

  bool _frameExists(const std::string & frame_id_str) const;
  bool _getParent(const std::string & frame_id, TimePoint time, std::string & parent) const;

protected:
  /// Counts accepted samples; with waitForChange it lets a caller wait for new data.
  uint64_t changeCount() const;
  /// Blocks until the count differs from \p seen or \p deadline passes; false on time-out.
  bool waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

private:
  struct Sample
  {
    TimePoint stamp;
    Quaternion rotation;
    Vector3 translation;
  };

  struct Link
  {
    std::string parent;
    std::string authority;
    bool is_static = false;
    std::deque<Sample> samples;  // ascending stamps
  };

  // Transform and stamp of a resolved lookup, or the error that stopped it.
  struct Resolved
  {
    TF2Error error = TF2Error::TF2_NO_ERROR;
    std::string message;
    geometry_msgs::msg::TransformStamped transform;
  };

  Resolved ResolveUnlock(
    const std::string & target_frame, const std::string & source_frame, const TimePoint & time,
    const char * caller) const;
  bool FrameExistsUnlock(const std::string & frame) const;
  bool ChainUnlock(
    const std::string & frame, std::vector<const Link *> & links,
    std::vector<std::string> & frames) const;
  static bool SampleAt(
    const Link & link, const TimePoint & time, Sample & out, std::string & error);

  const Duration cache_time_;
  bool using_dedicated_thread_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  uint64_t change_count_ = 0;
  std::map<std::string, Link> links_;  // by child frame
};

}  // namespace tf2

#endif  // TF2__BUFFER_CORE_H_
