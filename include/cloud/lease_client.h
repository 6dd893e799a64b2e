#ifndef CLOUD_LEASE_CLIENT_H
#define CLOUD_LEASE_CLIENT_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <rclcpp/rclcpp.hpp>

#include "common_util/grpc/grpc_async_client.h"
#include "common_util/grpc/grpc_channel.h"
#include "common_util/grpc/wire_time.h"
#include "common_util/instance_holder.h"
#include "common_util/outside_values.h"

namespace site_lease
{

// UNIX time in whole seconds (64 bits: lease ends are wire time stamps).
inline int64_t UnixNow()
{
  return std::chrono::duration_cast<std::chrono::seconds>(
    std::chrono::system_clock::now().time_since_epoch()).count();
}

// A station or docking point, granted by a service or read from a map: an id and a usable pose.
// False with the reason in `problem` ("without an id", "with a pose out of range") otherwise.
template <class PoseMessage>
bool ReadPlace(const std::string & id, const PoseMessage & pose, std::string * problem)
{
  if (id.empty()) {
    *problem = "without an id";
  } else if (!UsablePlanePose(pose.x(), pose.y(), pose.yaw())) {
    *problem = "with a pose out of range";
  } else {
    return true;
  }
  return false;
}

// A lease granted by a service is taken only with a place (ReadPlace) and an end the wire can
// carry; `end` gets the end. False with the reason in `problem` otherwise.
template <class PoseMessage, class Stamp>
bool ReadGrant(
  const std::string & id, const PoseMessage & pose, const Stamp & valid_time, int64_t * end,
  std::string * problem)
{
  std::string place_problem;
  if (!ReadPlace(id, pose, &place_problem)) {
    *problem = "granted " + place_problem;
  } else if (!common_util::WireSeconds(valid_time, end)) {
    *problem = "granted with a lease end out of range";
  } else {
    return true;
  }
  return false;
}

// Deadlines and the renewal threshold, read before every exchange.
struct LeaseTimings
{
  std::chrono::milliseconds alloc_deadline{90000};
  std::chrono::milliseconds free_deadline{90000};
  // Longest wait for one renewal; the lease's own end caps it further where the service says so.
  std::chrono::milliseconds keep_deadline{90000};
  // Renew once at most this many seconds of the lease are left.
  int64_t renew_threshold_sec = 120;
};

template <class Service>
class LeaseClient;

// What one gRPC exchange of a lease service works with.
template <class Stub>
struct LeaseExchange
{
  common_util::GrpcAsyncClient & rpc;
  Stub & stub;
  const std::string & robot_id;
  const LeaseTimings & timings;
};

// The process-wide instance of a client.
template <class Client>
using InstanceHolder = common_util::InstanceHolder<Client>;

// One holder's claim on the lease of a LeaseClient. Created by the tasks that drive to the
// leased place and moved by unique pointer, never copied. The release callback answers whether
// the holder has let go of a lease that was lost; it runs on the keep-alive thread inside the
// client's release guard (the task-center mutex in the node), never under a lock of the client.
template <class Service>
class LeaseHandle
{
public:
  using Info = typename Service::Info;
  using ReleaseCallback = std::function<bool()>;

  enum ReleaseState : int { kHolding = 0, kReleasing = 1, kReleased = 2 };

  LeaseHandle(const LeaseHandle &) = delete;
  LeaseHandle & operator=(const LeaseHandle &) = delete;

  virtual ~LeaseHandle()
  {
    if (client_) {
      client_->Erase(this);
    }
  }

  // The place in effect: the client's lease (cloud mode) or the point read from the map. A copy:
  // the keep-alive thread may change the lease meanwhile. An empty id means none is known.
  Info Get() const {return client_ ? client_->Get() : own_;}

  // Replaces the release callback, unless the handle is already released. A callback that is
  // running is waited out for up to about 1 s; when it is still running then, nothing changes.
  void SetReleaseCallback(const ReleaseCallback & callback)
  {
    std::unique_lock<std::mutex> lock(callback_mutex_);
    callback_changed_.wait_for(lock, std::chrono::seconds(1),
      [this] {return state_.load() != kReleasing;});
    if (state_.load() == kHolding) {
      callback_ = callback;
    }
  }

  int ReleaseState() const {return state_.load();}
  bool CloudMode() const {return client_ != nullptr;}

protected:
  // With a client (cloud mode) the handle registers with it, which allocates a lease when it
  // holds none. Without one (map mode) the place is what `read_map` gives (an empty id when
  // the map has none).
  LeaseHandle(
    ReleaseCallback callback, std::shared_ptr<LeaseClient<Service>> client,
    const typename Service::AllocArg & arg, const std::function<Info()> & read_map)
  : callback_(std::move(callback)), client_(std::move(client))
  {
    if (client_) {
      client_->Alloc(this, arg);
    } else if (read_map) {
      own_ = read_map();
    }
  }

private:
  friend class LeaseClient<Service>;

  // On the keep-alive thread, with the handle marked kReleasing.
  bool AskRelease()
  {
    ReleaseCallback callback;
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      callback = callback_;
    }
    // A holder without a callback cannot answer: it is taken as released.
    return callback ? callback() : true;
  }

  void SetState(int state)
  {
    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      state_.store(state);
    }
    callback_changed_.notify_all();
  }

  std::mutex callback_mutex_;
  std::condition_variable callback_changed_;
  ReleaseCallback callback_;
  std::atomic<int> state_{kHolding};
  std::shared_ptr<LeaseClient<Service>> client_;
  Info own_;
};

// One process-wide client of a lease service (`Service` gives the record, the gRPC exchanges
// and the log texts). It holds at most one lease, renews it shortly before it ends from a
// 200 ms keep-alive thread, returns it once no handle is left and, when it is lost, asks the
// holders to let go.
//
// Locks, always taken in this order: the release guard (the task-center mutex) -> exchange_
// (one gRPC exchange at a time) -> mutex_ (lease, handles, thread). No lock of the client is
// held while a release callback runs, and mutex_ is never held during a gRPC call, so
// IsInUse, Erase and the creation of a handle that shares the lease never wait on the network.
template <class Service>
class LeaseClient
{
public:
  using Info = typename Service::Info;
  using Handle = LeaseHandle<Service>;
  using Stub = typename Service::Stub;

  struct Settings
  {
    common_util::GrpcChannelSettings channel;
    // Written into every request header (8-4-4-4-12 form).
    std::string robot_id;
    // The map the robot is on, sent with an allocation.
    std::function<std::string()> map_id;
    std::function<LeaseTimings()> timings;
    std::chrono::milliseconds tick{200};
  };

  using Exchange = LeaseExchange<Stub>;

  explicit LeaseClient(Settings settings)
  : settings_(std::move(settings)),
    rpc_(common_util::MakeGrpcChannel(settings_.channel))
  {
    if (rpc_.Channel()) {
      stub_ = Service::NewStub(rpc_.Channel());
    }
  }

  ~LeaseClient() {Shutdown();}

  LeaseClient(const LeaseClient &) = delete;
  LeaseClient & operator=(const LeaseClient &) = delete;

  const common_util::GrpcChannel & ChannelInfo() const {return rpc_.ChannelInfo();}

  // Runs the release phase (asking holders to let go) inside `guard`, which must run its
  // argument once: the task center passes one that holds its mutex, so that no holder is
  // deleted while its callback runs. Set before the first handle exists.
  void SetReleaseGuard(std::function<void(const std::function<void()> &)> guard)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    release_guard_ = std::move(guard);
  }

  // Registers `handle`: shares the lease held, or allocates one when neither a lease nor a
  // handle exists. Without a lease the handle stays unregistered (its Get shows no place).
  void Alloc(Handle * handle, const typename Service::AllocArg & arg)
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!closed_ && HeldUnlock() && !freeing_) {
        InsertUnlock(handle);
        return;
      }
    }
    std::lock_guard<std::mutex> exchange(exchange_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (!closed_ && !HeldUnlock() && handles_.empty()) {
      lock.unlock();
      const LeaseTimings timings = Timings();
      Info granted;
      const bool ok = stub_ && Service::Alloc(
        Exchange{rpc_, *stub_, settings_.robot_id, timings}, arg, MapId(), &granted);
      if (!stub_) {
        Service::LogAllocFailure("no channel: " + ChannelInfo().problem);
      } else if (!ok && !Service::Id(granted).empty()) {
        // Granted but refused for what the grant carries: returned now, not held until it ends.
        Service::Free(Exchange{rpc_, *stub_, settings_.robot_id, timings}, granted);
      }
      lock.lock();
      if (ok && !closed_) {
        lease_ = granted;
      } else if (ok) {
        // The client shut down while the lease was asked for: nobody holds this grant.
        lock.unlock();
        Service::Free(Exchange{rpc_, *stub_, settings_.robot_id, timings}, granted);
        lock.lock();
      }
    }
    if (closed_ || !HeldUnlock()) {
      Service::LogInsertFailure();
      return;
    }
    InsertUnlock(handle);
  }

  // Unregisters `handle` (a released or never registered one too). The lease is returned by
  // the next tick once no handle is left. Waits while the handle's release callback runs.
  void Erase(Handle * handle)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [handle] {return handle->state_.load() != Handle::kReleasing;});
    handles_.erase(handle);
    Service::LogErase();
  }

  // True while a handle is registered or a lease is held.
  bool IsInUse()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return !handles_.empty() || HeldUnlock();
  }

  Info Get()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return lease_;
  }

  size_t HandleCount()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
  }

  bool KeepAliveRunning()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return keep_alive_running_;
  }

  // Stops the keep-alive thread and gives a held lease back (one exchange, with its deadline).
  // Afterwards no lease is requested; handles can still be destroyed. Safe to call twice.
  void Shutdown()
  {
    std::thread keep_alive;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        return;
      }
      closed_ = true;
      keep_alive = std::move(keep_alive_);
    }
    wake_.notify_all();
    if (keep_alive.joinable() && keep_alive.get_id() != std::this_thread::get_id()) {
      keep_alive.join();
    } else if (keep_alive.joinable()) {
      keep_alive.detach();
    }
    {
      std::lock_guard<std::mutex> exchange(exchange_mutex_);
      Info lease;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lease = lease_;
      }
      if (!Service::Id(lease).empty() && stub_) {
        const LeaseTimings timings = Timings();
        if (Service::Free(Exchange{rpc_, *stub_, settings_.robot_id, timings}, lease)) {
          std::lock_guard<std::mutex> lock(mutex_);
          Service::Clear(&lease_);
        }
      }
    }
    rpc_.Shutdown();
  }

private:
  bool HeldUnlock() const {return !Service::Id(lease_).empty();}

  std::string MapId() const {return settings_.map_id ? settings_.map_id() : std::string();}
  LeaseTimings Timings() const {return settings_.timings ? settings_.timings() : LeaseTimings();}

  void InsertUnlock(Handle * handle)
  {
    handles_.insert(handle);
    if (!keep_alive_running_) {
      if (keep_alive_.joinable()) {
        // The old thread has decided to end and takes no lock any more.
        keep_alive_.join();
      }
      Service::LogStartKeepAlive();
      keep_alive_running_ = true;
      keep_alive_ = std::thread([this] {KeepAliveLoop();});
    }
    Service::LogInsert();
  }

  void KeepAliveLoop()
  {
    while (true) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, settings_.tick, [this] {return closed_;});
        if (closed_) {
          keep_alive_running_ = false;
          return;
        }
      }
      if (!TimerHeartBeat()) {
        return;
      }
    }
  }

  // One tick; false when the keep-alive thread is to end (it has already been marked stopped).
  bool TimerHeartBeat()
  {
    std::unique_lock<std::mutex> exchange(exchange_mutex_);
    std::unique_lock<std::mutex> lock(mutex_);
    if (closed_) {
      return true;  // the loop sees closed_ and ends
    }
    const bool held = HeldUnlock();
    const bool registered = !handles_.empty();
    if (!held && !registered) {
      Service::LogStopKeepAlive();
      keep_alive_running_ = false;
      return false;
    }
    const LeaseTimings timings = Timings();
    if (held && !registered) {
      Service::LogNoHolder();
      freeing_ = true;
      const Info lease = lease_;
      lock.unlock();
      const bool freed = Service::Free(Exchange{rpc_, *stub_, settings_.robot_id, timings}, lease);
      lock.lock();
      freeing_ = false;
      if (freed) {
        Service::Clear(&lease_);
      }
      return true;
    }
    if (held) {
      if (lease_.valid_time - UnixNow() > timings.renew_threshold_sec) {
        return true;
      }
      Info lease = lease_;
      lock.unlock();
      Service::Keep(Exchange{rpc_, *stub_, settings_.robot_id, timings}, &lease);
      lock.lock();
      // Only exchanges change the lease, and this thread holds exchange_.
      lease_ = lease;
      return true;
    }
    lock.unlock();
    exchange.unlock();
    ReleaseHandles();
    return true;
  }

  // A lease is lost while handles are registered: the holders are asked to let go (or, for a
  // service whose holders learn it from Get, simply unregistered).
  void ReleaseHandles()
  {
    std::function<void(const std::function<void()> &)> guard;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      guard = release_guard_;
    }
    auto release = [this] {
        std::vector<Handle *> asked;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (closed_ || HeldUnlock() || handles_.empty()) {
            return;
          }
          Service::LogReleaseAll(handles_.size());
          if (!Service::kAskHoldersOnLoss) {
            handles_.clear();
            return;
          }
          for (auto it = handles_.begin(); it != handles_.end(); ) {
            if ((*it)->state_.load() == Handle::kReleased) {
              it = handles_.erase(it);
              continue;
            }
            (*it)->SetState(Handle::kReleasing);
            asked.push_back(*it);
            ++it;
          }
        }
        std::vector<bool> answers;
        answers.reserve(asked.size());
        for (Handle * handle : asked) {
          answers.push_back(handle->AskRelease());
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = 0; i < asked.size(); ++i) {
            asked[i]->SetState(answers[i] ? Handle::kReleased : Handle::kHolding);
            if (answers[i]) {
              handles_.erase(asked[i]);
            }
          }
        }
        released_.notify_all();
      };
    if (guard) {
      guard(release);
    } else {
      release();
    }
  }

  const Settings settings_;
  common_util::GrpcAsyncClient rpc_;
  std::unique_ptr<Stub> stub_;

  std::mutex exchange_mutex_;
  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::condition_variable released_;
  Info lease_;
  std::unordered_set<Handle *> handles_;
  bool freeing_ = false;
  bool closed_ = false;
  bool keep_alive_running_ = false;
  std::thread keep_alive_;
  std::function<void(const std::function<void()> &)> release_guard_;
};

// A lease client the process keeps one of (Derived): made on first use, taken back and shut down
// (which gives its lease back) on deactivation; the next use makes a new one.
template <class Derived, class Service>
class ProcessWideLeaseClient : public LeaseClient<Service>
{
public:
  using LeaseClient<Service>::LeaseClient;

  // The client if one exists.
  static std::shared_ptr<Derived> InstanceIfCreated() {return Holder().Get();}

  // Deactivation: gives a held lease back and drops the client; the next use makes a new one.
  static void ReleaseInstance()
  {
    const std::shared_ptr<Derived> client = Holder().Take();
    if (client) {
      client->Shutdown();
    }
  }

  // Tests: the client used from now on (null: create from parameters again).
  static void SetInstance(std::shared_ptr<Derived> client)
  {
    ReleaseInstance();
    Holder().GetOrCreate([&] {return client;});
  }

protected:
  // The client, made by `make` on first use.
  template <class Make>
  static std::shared_ptr<Derived> InstanceOrMake(Make make) {return Holder().GetOrCreate(make);}

private:
  static InstanceHolder<Derived> & Holder()
  {
    // Never destroyed: a client may still be in use while the process exits.
    static auto * const holder = new InstanceHolder<Derived>();
    return *holder;
  }
};

}  // namespace site_lease

#endif  // CLOUD_LEASE_CLIENT_H
