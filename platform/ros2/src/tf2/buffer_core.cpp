/*
 * Stores coordinate frames as one link from each child to its parent, with time-stamped samples,
 * and computes the transform between two frames at a given time. setTransform checks a message and
 * files it in the child's link. A lookup walks up from both frames to a common ancestor, takes
 * each link's transform at the requested time and multiplies them. Links and change counter are
 * guarded by mutex_, which is not recursive, so the helpers ending in Unlock rely on the caller to
 * hold it. Stored changes raise the counter, which waitForChange can wait on.
 */
#include "tf2/buffer_core.h"

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <unordered_map>

#include "tf2/LinearMath/Transform.h"

namespace tf2
{

namespace
{

TimePoint FromStamp(const builtin_interfaces::msg::Time & stamp)
{
  return TimePoint(std::chrono::seconds(stamp.sec) + std::chrono::nanoseconds(stamp.nanosec));
}

builtin_interfaces::msg::Time ToStamp(const TimePoint & time)
{
  const auto nanoseconds = time.time_since_epoch().count();
  builtin_interfaces::msg::Time stamp;
  stamp.sec = static_cast<int32_t>(nanoseconds / 1000000000);
  stamp.nanosec = static_cast<uint32_t>(nanoseconds % 1000000000);
  return stamp;
}

// Removes one leading slash, so "/base" and "base" name the same frame when stored. Lookups refuse
// such names instead of stripping them.
std::string StripSlash(const std::string & frame)
{
  return !frame.empty() && frame[0] == '/' ? frame.substr(1) : frame;
}

void LogError(const std::string & text)
{
  std::fprintf(stderr, "[ERROR] [tf2_buffer]: %s\n", text.c_str());
}

Transform ToTransform(const Quaternion & rotation, const Vector3 & translation)
{
  return Transform(rotation, translation);
}

}  // namespace

BufferCore::BufferCore(Duration cache_time)
: cache_time_(cache_time)
{
}

BufferCore::~BufferCore() = default;

// Static links survive. The counter goes up even if nothing was erased, so waiters wake in any
// case.
void BufferCore::clear()
{
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = links_.begin(); it != links_.end(); ) {
    if (it->second.is_static) {
      ++it;
    } else {
      it = links_.erase(it);
    }
  }
  ++change_count_;
  changed_.notify_all();
}

// Returns false and stores nothing when the input is refused. The samples of a link stay sorted by
// strictly rising stamp, and a stored link has at least one; SampleAt depends on both.
bool BufferCore::setTransform(
  const geometry_msgs::msg::TransformStamped & transform, const std::string & authority,
  bool is_static)
{
  const std::string parent = StripSlash(transform.header.frame_id);
  const std::string child = StripSlash(transform.child_frame_id);
  const auto & t = transform.transform.translation;
  const auto & r = transform.transform.rotation;

  std::string error;
  if (child.empty()) {
    error = "TF_NO_CHILD_FRAME_ID: Ignoring transform from authority \"" + authority +
      "\" because child_frame_id not set";
  } else if (parent.empty()) {
    error = "TF_NO_FRAME_ID: Ignoring transform with child_frame_id \"" + child +
      "\" from authority \"" + authority + "\" because frame_id not set";
  } else if (child == parent) {
    error = "TF_SELF_TRANSFORM: Ignoring transform from authority \"" + authority +
      "\" with frame_id and child_frame_id \"" + child + "\" because they are the same";
  } else if (std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z) || std::isnan(r.x) ||
    std::isnan(r.y) || std::isnan(r.z) || std::isnan(r.w))
  {
    error = "TF_NAN_INPUT: Ignoring transform for child_frame_id \"" + child +
      "\" from authority \"" + authority + "\" because of a nan value in the transform";
  }
  Quaternion rotation(r.x, r.y, r.z, r.w);
  // Small rounding errors pass and are normalized below: w = 1.004 alone gives about 1.008 and is
  // accepted, w = 1.01 gives 1.0201 and is refused. An all-zero quaternion also fails here, so
  // normalize does not divide by zero.
  if (error.empty() && std::fabs(rotation.length2() - 1.0) > 0.01) {
    error = "TF_DENORMALIZED_QUATERNION: Ignoring transform for child_frame_id \"" + child +
      "\" from authority \"" + authority + "\" because of an invalid quaternion in the transform";
  }
  if (!error.empty()) {
    LogError(error);
    return false;
  }
  rotation.normalize();

  Sample sample{FromStamp(transform.header.stamp), rotation, Vector3(t.x, t.y, t.z)};
  std::lock_guard<std::mutex> lock(mutex_);
  // Creates the link for a new child. Its empty parent differs from the checked, non-empty one, so
  // the branch below fills it in.
  Link & link = links_[child];
  if (link.parent != parent || link.is_static != is_static) {
    // A frame that moves to another parent (or between static and dynamic) starts afresh.
    link.samples.clear();
    link.parent = parent;
    link.is_static = is_static;
  }
  link.authority = authority;
  if (is_static) {
    // A static link keeps only its latest value.
    link.samples.assign(1, sample);
  } else {
    auto & samples = link.samples;
    // With a cache time of 10 s and a newest stamp of 100 s, a sample at 89 s is refused and one
    // at 90 s is kept.
    if (!samples.empty() && sample.stamp + cache_time_ < samples.back().stamp) {
      LogError(
        "TF_OLD_DATA ignoring data from the past for frame " + child + " at time " +
        displayTimePoint(sample.stamp) + " according to authority " + authority);
      return false;
    }
    // Searches from the newest end, where samples that arrive in order belong. With stamps 1, 2
    // and 4, a new 3 goes in before the 4, while a new 2 is dropped without raising the counter.
    auto position = samples.end();
    while (position != samples.begin() && std::prev(position)->stamp > sample.stamp) {
      --position;
    }
    if (position != samples.begin() && std::prev(position)->stamp == sample.stamp) {
      // The first sample of a stamp holds; publishers repeating a stamp are common.
      return true;
    }
    samples.insert(position, sample);
    // Stops at the newest sample at the latest, so the list does not become empty.
    while (samples.front().stamp + cache_time_ < samples.back().stamp) {
      samples.pop_front();
    }
  }
  ++change_count_;
  changed_.notify_all();
  return true;
}

// A root frame has no link of its own and is known only as a parent, hence the scan over all
// links.
bool BufferCore::FrameExistsUnlock(const std::string & frame) const
{
  if (links_.count(frame)) {
    return true;
  }
  for (const auto & entry : links_) {
    if (entry.second.parent == frame) {
      return true;
    }
  }
  return false;
}

// Collects the path from frame up to its root. frames starts with the frame itself and is one
// longer than links, so links[i] joins frames[i] to frames[i + 1]. A loop would have no end, so
// reaching MAX_GRAPH_DEPTH links counts as failure.
bool BufferCore::ChainUnlock(
  const std::string & frame, std::vector<const Link *> & links,
  std::vector<std::string> & frames) const
{
  frames.assign(1, frame);
  links.clear();
  for (auto it = links_.find(frame); it != links_.end(); it = links_.find(it->second.parent)) {
    if (links.size() >= MAX_GRAPH_DEPTH) {
      return false;
    }
    links.push_back(&it->second);
    frames.push_back(it->second.parent);
  }
  return true;
}

// Gives the link's transform at the given time, or an error text if the samples do not cover it.
// It interpolates between neighbours but does not extrapolate.
bool BufferCore::SampleAt(
  const Link & link, const TimePoint & time, Sample & out, std::string & error)
{
  const auto & samples = link.samples;
  if (link.is_static) {
    out = samples.front();
    // A static transform holds at any time, so it takes on the requested stamp.
    out.stamp = time;
    return true;
  }
  if (samples.size() == 1) {
    if (samples.front().stamp == time) {
      out = samples.front();
      return true;
    }
    error = "Lookup would require extrapolation at time " + displayTimePoint(time) +
      ", but only time " + displayTimePoint(samples.front().stamp) + " is in the buffer";
    return false;
  }
  if (time < samples.front().stamp) {
    error = "Lookup would require extrapolation into the past.  Requested time " +
      displayTimePoint(time) + " but the earliest data is at time " +
      displayTimePoint(samples.front().stamp);
    return false;
  }
  if (time > samples.back().stamp) {
    error = "Lookup would require extrapolation into the future.  Requested time " +
      displayTimePoint(time) + " but the latest data is at time " +
      displayTimePoint(samples.back().stamp);
    return false;
  }
  // The range checks above ensure that the loop stops inside the list and, after the equality test
  // below, that a sample before this one exists.
  auto after = samples.begin();
  while (after->stamp < time) {
    ++after;
  }
  if (after->stamp == time) {
    out = *after;
    return true;
  }
  const Sample & before = *std::prev(after);
  // Stamps differ strictly, so the divisor is not zero. Samples at 10 s and 12 s with a request
  // for 10.5 s give 0.25, a quarter of the way.
  const double ratio = durationToSec(time - before.stamp) / durationToSec(after->stamp - before.stamp);
  out.stamp = time;
  out.translation = lerp(before.translation, after->translation, ratio);
  out.rotation = slerp(before.rotation, after->rotation, ratio);
  return true;
}

// Reports failures in the result instead of throwing, so that lookupTransform can turn them into
// exceptions and canTransform into false.
BufferCore::Resolved BufferCore::ResolveUnlock(
  const std::string & target_frame, const std::string & source_frame, const TimePoint & time,
  const char * caller) const
{
  Resolved resolved;
  auto fail = [&resolved](TF2Error error, const std::string & message) {
      resolved.error = error;
      resolved.message = message;
      return resolved;
    };
  const std::pair<const std::string *, const char *> arguments[] = {
    {&target_frame, "target_frame"}, {&source_frame, "source_frame"}};
  for (const auto & argument : arguments) {
    const std::string & frame = *argument.first;
    const std::string where = std::string(caller) + " argument " + argument.second;
    if (frame.empty()) {
      return fail(
        TF2Error::TF2_INVALID_ARGUMENT_ERROR,
        "Invalid argument passed to " + where + " in tf2 frame_ids cannot be empty");
    }
    if (frame[0] == '/') {
      return fail(
        TF2Error::TF2_INVALID_ARGUMENT_ERROR,
        "Invalid argument \"" + frame + "\" passed to " + where +
        " in tf2 frame_ids cannot start with a '/' like: ");
    }
    if (!FrameExistsUnlock(frame)) {
      return fail(
        TF2Error::TF2_LOOKUP_ERROR, "\"" + frame + "\" passed to " + where + " does not exist. ");
    }
  }

  std::vector<const Link *> source_links, target_links;
  std::vector<std::string> source_frames, target_frames;
  if (!ChainUnlock(source_frame, source_links, source_frames) ||
    !ChainUnlock(target_frame, target_links, target_frames))
  {
    return fail(
      TF2Error::TF2_LOOKUP_ERROR,
      "The tf tree is invalid because it contains a loop.");
  }
  // The first frame above the source that is also above the target.
  std::unordered_map<std::string, size_t> target_depth;
  for (size_t i = 0; i < target_frames.size(); ++i) {
    target_depth.emplace(target_frames[i], i);
  }
  // These become the numbers of links below the common frame. For laser, base, map and camera,
  // base, map the match is base, with both counts at 1.
  size_t source_count = 0;
  size_t target_count = 0;
  bool connected = false;
  for (; source_count < source_frames.size(); ++source_count) {
    auto found = target_depth.find(source_frames[source_count]);
    if (found != target_depth.end()) {
      target_count = found->second;
      connected = true;
      break;
    }
  }
  if (!connected) {
    return fail(
      TF2Error::TF2_CONNECTIVITY_ERROR,
      "Could not find a connection between '" + target_frame + "' and '" + source_frame +
      "' because they are not part of the same tree.Tf has two or more unconnected trees.");
  }
  // Links above the common frame would cancel out. Dropping them also means that gaps in their
  // data cannot make the lookup fail.
  source_links.resize(source_count);
  target_links.resize(target_count);

  TimePoint lookup_time = time;
  if (time == TimePointZero) {
    // Latest time for which every moving link of the chain has data.
    bool any_dynamic = false;
    for (const auto * links : {&source_links, &target_links}) {
      for (const Link * link : *links) {
        if (!link->is_static) {
          const TimePoint latest = link->samples.back().stamp;
          // The first moving link sets the time outright, because the minimum with the initial
          // zero would stay zero. Latest stamps of 5.0 s and 4.8 s give 4.8 s; with static links
          // only, the time stays zero.
          lookup_time = any_dynamic ? std::min(lookup_time, latest) : latest;
          any_dynamic = true;
        }
      }
    }
  }

  auto compose = [&](const std::vector<const Link *> & links, Transform & out) {
      out.setIdentity();
      // The links run from the frame upwards, so they are taken in reverse to multiply from the
      // common frame down. With no links, as when both frames are the same, the identity remains.
      for (auto it = links.rbegin(); it != links.rend(); ++it) {
        Sample sample;
        std::string error;
        if (!SampleAt(**it, lookup_time, sample, error)) {
          resolved.error = TF2Error::TF2_EXTRAPOLATION_ERROR;
          resolved.message = error + ", when looking up transform from frame [" + source_frame +
            "] to frame [" + target_frame + "]";
          return false;
        }
        out = out * ToTransform(sample.rotation, sample.translation);
      }
      return true;
    };
  Transform root_source, root_target;
  if (!compose(source_links, root_source) || !compose(target_links, root_target)) {
    return resolved;
  }
  // Goes from the source up to the common frame, then down to the target, so it turns source
  // coordinates into target coordinates.
  const Transform result = root_target.inverse() * root_source;
  auto & out = resolved.transform;
  // For a request at time zero this is the time that was chosen, not zero.
  out.header.stamp = ToStamp(lookup_time);
  out.header.frame_id = target_frame;
  out.child_frame_id = source_frame;
  const Vector3 & origin = result.getOrigin();
  out.transform.translation.x = origin.x();
  out.transform.translation.y = origin.y();
  out.transform.translation.z = origin.z();
  const Quaternion rotation = result.getRotation();
  out.transform.rotation.x = rotation.x();
  out.transform.rotation.y = rotation.y();
  out.transform.rotation.z = rotation.z();
  out.transform.rotation.w = rotation.w();
  return resolved;
}

geometry_msgs::msg::TransformStamped BufferCore::lookupTransform(
  const std::string & target_frame, const std::string & source_frame,
  const TimePoint & time) const
{
  Resolved resolved;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resolved = ResolveUnlock(target_frame, source_frame, time, "lookupTransform");
  }
  switch (resolved.error) {
    case TF2Error::TF2_NO_ERROR:
      return resolved.transform;
    case TF2Error::TF2_LOOKUP_ERROR:
      throw LookupException(resolved.message);
    case TF2Error::TF2_CONNECTIVITY_ERROR:
      throw ConnectivityException(resolved.message);
    case TF2Error::TF2_EXTRAPOLATION_ERROR:
      throw ExtrapolationException(resolved.message);
    case TF2Error::TF2_INVALID_ARGUMENT_ERROR:
      throw InvalidArgumentException(resolved.message);
    default:
      throw TransformException(resolved.message);
  }
}

// Makes the same computation as lookupTransform and drops the transform. error_msg may be null,
// and is written only on failure.
bool BufferCore::canTransform(
  const std::string & target_frame, const std::string & source_frame,
  const TimePoint & time, std::string * error_msg) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  Resolved resolved = ResolveUnlock(target_frame, source_frame, time, "canTransform");
  if (resolved.error != TF2Error::TF2_NO_ERROR && error_msg) {
    *error_msg = resolved.message;
  }
  return resolved.error == TF2Error::TF2_NO_ERROR;
}

std::vector<std::string> BufferCore::getAllFrameNames() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  // The set removes repeats, since a frame can be both a child and a parent, and sorts the names.
  std::set<std::string> names;
  for (const auto & entry : links_) {
    names.insert(entry.first);
    names.insert(entry.second.parent);
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::string BufferCore::allFramesAsString() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream text;
  for (const auto & entry : links_) {
    text << "Frame " << entry.first << " exists with parent " << entry.second.parent << ".\n";
  }
  return text.str();
}

bool BufferCore::_frameExists(const std::string & frame_id_str) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return FrameExistsUnlock(frame_id_str);
}

// Fails for a root or unknown frame, and when the samples do not cover the time; parent is then
// left unchanged. Time zero means the latest sample.
bool BufferCore::_getParent(
  const std::string & frame_id, TimePoint time, std::string & parent) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = links_.find(frame_id);
  if (it == links_.end()) {
    return false;
  }
  Sample sample;
  std::string error;
  if (!SampleAt(it->second, time == TimePointZero ? it->second.samples.back().stamp : time,
    sample, error))
  {
    return false;
  }
  parent = it->second.parent;
  return true;
}

uint64_t BufferCore::changeCount() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return change_count_;
}

// Pass a count read from changeCount before checking the data: a change made in between already
// differs from seen, so the call returns at once instead of missing it. Returns false if the
// deadline passes without a change.
bool BufferCore::waitForChange(uint64_t seen, std::chrono::steady_clock::time_point deadline) const
{
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_until(lock, deadline, [this, seen] {return change_count_ != seen;});
}

}  // namespace tf2
