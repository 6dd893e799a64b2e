#ifndef RCLCPP__CLIENT_HPP_
#define RCLCPP__CLIENT_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/detail/transport.hpp"
#include "rclcpp/macros.hpp"
#include "rmw/types.h"

namespace rclcpp
{
namespace node_interfaces
{
class NodeServicesInterface;
}
namespace detail
{
class ResponseQueue;

// A future together with the id of the request it waits for.
template<typename FutureT>
struct FutureAndRequestId
{
  FutureT future;
  int64_t request_id;

  FutureAndRequestId(FutureT impl, int64_t req_id)
  : future(std::move(impl)), request_id(req_id)
  {}

  [[deprecated("use .future instead")]]
  operator FutureT &() {return this->future;}

  [[deprecated("use .future instead")]]
  operator FutureT() {return FutureT(std::move(this->future));}

  auto get() {return this->future.get();}
  bool valid() const noexcept {return this->future.valid();}
  void wait() const {return this->future.wait();}

  template<class Rep, class Period>
  std::future_status wait_for(const std::chrono::duration<Rep, Period> & timeout_duration) const
  {
    return this->future.wait_for(timeout_duration);
  }

  template<class Clock, class Duration>
  std::future_status wait_until(const std::chrono::time_point<Clock, Duration> & timeout_time) const
  {
    return this->future.wait_until(timeout_time);
  }

  FutureAndRequestId(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId(const FutureAndRequestId & other) = delete;
  FutureAndRequestId & operator=(FutureAndRequestId && other) noexcept = default;
  FutureAndRequestId & operator=(const FutureAndRequestId & other) = delete;
  ~FutureAndRequestId() = default;
};

}  // namespace detail

class ClientBase : public detail::Executable
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(ClientBase)

  // `service_name` is the fully resolved name.
  ClientBase(
    const std::string & service_name, const detail::TypeKey & type,
    const rmw_qos_profile_t & qos_profile, rclcpp::Context::SharedPtr context);
  virtual ~ClientBase();

  const char * get_service_name() const;

  // True when a service of this name and type exists.
  bool service_is_ready() const;

  // Waits for the service to appear; a negative timeout waits without limit. False on timeout
  // or when the context shuts down.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_service(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    return wait_for_service_nanoseconds(
      std::chrono::duration_cast<std::chrono::nanoseconds>(timeout));
  }

  bool TakeReady(detail::TakenWork & work, SteadyTime & wake_at) override;
  bool HasReady() override;
  Kind GetKind() const override {return Kind::kClient;}
  void ExecuteTaken(detail::TakenWork & work) override;

protected:
  bool wait_for_service_nanoseconds(std::chrono::nanoseconds timeout);

  int64_t NextSequenceNumber();
  // A request for a missing service is dropped, as on a real network.
  void SendTypeErasedRequest(int64_t sequence_number, const std::shared_ptr<void> & request);

  virtual void HandleResponse(
    const rmw_request_id_t & request_header, const std::shared_ptr<void> & response) = 0;

private:
  RCLCPP_DISABLE_COPY(ClientBase)
  friend class node_interfaces::NodeServicesInterface;  // lists the link's endpoints under the node

  std::string service_name_;
  rclcpp::Context::SharedPtr context_;
  std::atomic<int64_t> next_sequence_number_{1};
  std::shared_ptr<detail::ResponseQueue> queue_;
  std::unique_ptr<detail::ClientLink> link_;
};

template<typename ServiceT>
class Client : public ClientBase
{
public:
  using Request = typename ServiceT::Request;
  using Response = typename ServiceT::Response;

  using SharedRequest = std::shared_ptr<typename ServiceT::Request>;
  using SharedResponse = std::shared_ptr<typename ServiceT::Response>;

  using Promise = std::promise<SharedResponse>;
  using PromiseWithRequest = std::promise<std::pair<SharedRequest, SharedResponse>>;

  using SharedPromise = std::shared_ptr<Promise>;
  using SharedPromiseWithRequest = std::shared_ptr<PromiseWithRequest>;

  using Future = std::future<SharedResponse>;
  using SharedFuture = std::shared_future<SharedResponse>;
  using SharedFutureWithRequest = std::shared_future<std::pair<SharedRequest, SharedResponse>>;

  using CallbackType = std::function<void (SharedFuture)>;
  using CallbackWithRequestType = std::function<void (SharedFutureWithRequest)>;

  RCLCPP_SMART_PTR_DEFINITIONS(Client)

  struct FutureAndRequestId : detail::FutureAndRequestId<std::future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::future<SharedResponse>>::FutureAndRequestId;

    [[deprecated("use .future.share() instead")]]
    operator SharedFuture() {return this->future.share();}

    SharedFuture share() noexcept {return this->future.share();}
  };

  struct SharedFutureAndRequestId
    : detail::FutureAndRequestId<std::shared_future<SharedResponse>>
  {
    using detail::FutureAndRequestId<std::shared_future<SharedResponse>>::FutureAndRequestId;
  };

  struct SharedFutureWithRequestAndRequestId
    : detail::FutureAndRequestId<std::shared_future<std::pair<SharedRequest, SharedResponse>>>
  {
    using detail::FutureAndRequestId<
      std::shared_future<std::pair<SharedRequest, SharedResponse>>
    >::FutureAndRequestId;
  };

  // `service_name` is the fully resolved name; use Node::create_client.
  Client(
    const std::string & service_name, const rmw_qos_profile_t & qos_profile,
    rclcpp::Context::SharedPtr context)
  : ClientBase(service_name, detail::MakeTypeKey<ServiceT>(), qos_profile, std::move(context))
  {}

  virtual ~Client() = default;

  // The future completes when an executor runs this client's reply (in its callback group).
  FutureAndRequestId async_send_request(SharedRequest request)
  {
    Promise promise;
    auto future = promise.get_future();
    int64_t id = Send(request, Pending{std::move(promise)});
    return FutureAndRequestId(std::move(future), id);
  }

  // `cb` runs on the executor with the completed future.
  template<typename CallbackT,
    typename std::enable_if<std::is_invocable_v<CallbackT &, SharedFuture>>::type * = nullptr>
  SharedFutureAndRequestId async_send_request(SharedRequest request, CallbackT && cb)
  {
    auto promise = std::make_shared<Promise>();
    SharedFuture future(promise->get_future());
    int64_t id = Send(
      request, Pending{WithCallback{promise, CallbackType(std::forward<CallbackT>(cb)), future}});
    return SharedFutureAndRequestId(std::move(future), id);
  }

  template<typename CallbackT,
    typename std::enable_if<!std::is_invocable_v<CallbackT &, SharedFuture> &&
    std::is_invocable_v<CallbackT &, SharedFutureWithRequest>>::type * = nullptr>
  SharedFutureWithRequestAndRequestId async_send_request(SharedRequest request, CallbackT && cb)
  {
    auto promise = std::make_shared<PromiseWithRequest>();
    SharedFutureWithRequest future(promise->get_future());
    int64_t id = Send(
      request, Pending{WithRequest{
          promise, CallbackWithRequestType(std::forward<CallbackT>(cb)), request, future}});
    return SharedFutureWithRequestAndRequestId(std::move(future), id);
  }

  // Forgets a request; a reply that still arrives is ignored. False when it was not pending.
  bool remove_pending_request(int64_t request_id)
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    return pending_.erase(request_id) != 0u;
  }

  bool remove_pending_request(const FutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  bool remove_pending_request(const SharedFutureAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  bool remove_pending_request(const SharedFutureWithRequestAndRequestId & future)
  {
    return remove_pending_request(future.request_id);
  }

  // Forgets every pending request; returns how many there were.
  size_t prune_pending_requests()
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    size_t count = pending_.size();
    pending_.clear();
    return count;
  }

  template<typename AllocatorT = std::allocator<int64_t>>
  size_t prune_requests_older_than(
    std::chrono::time_point<std::chrono::system_clock> time_point,
    std::vector<int64_t, AllocatorT> * pruned_requests = nullptr)
  {
    std::lock_guard<std::mutex> lock(pending_mutex_);
    size_t count = 0;
    for (auto it = pending_.begin(); it != pending_.end(); ) {
      if (it->second.sent_at < time_point) {
        if (pruned_requests) {
          pruned_requests->push_back(it->first);
        }
        it = pending_.erase(it);
        ++count;
      } else {
        ++it;
      }
    }
    return count;
  }

protected:
  void HandleResponse(
    const rmw_request_id_t & request_header, const std::shared_ptr<void> & response) override
  {
    std::optional<Pending> pending;
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      auto it = pending_.find(request_header.sequence_number);
      if (it == pending_.end()) {
        // Removed or pruned by the caller (for example after a time-out): ignore.
        return;
      }
      auto node = pending_.extract(it);
      pending.emplace(std::move(node.mapped()));
      KeepSpareNodeUnlock(std::move(node));
    }
    auto typed_response = std::static_pointer_cast<Response>(response);
    if (auto * promise = std::get_if<Promise>(&pending->kind)) {
      promise->set_value(std::move(typed_response));
    } else if (auto * with_callback = std::get_if<WithCallback>(&pending->kind)) {
      with_callback->promise->set_value(std::move(typed_response));
      with_callback->callback(with_callback->future);
    } else if (auto * with_request = std::get_if<WithRequest>(&pending->kind)) {
      with_request->promise->set_value(std::make_pair(with_request->request, typed_response));
      with_request->callback(with_request->future);
    }
  }

private:
  struct WithCallback
  {
    SharedPromise promise;
    CallbackType callback;
    SharedFuture future;
  };
  struct WithRequest
  {
    SharedPromiseWithRequest promise;
    CallbackWithRequestType callback;
    SharedRequest request;
    SharedFutureWithRequest future;
  };
  struct Pending
  {
    explicit Pending(std::variant<Promise, WithCallback, WithRequest> kind_in)
    : kind(std::move(kind_in)), sent_at(std::chrono::system_clock::now())
    {}

    std::variant<Promise, WithCallback, WithRequest> kind;
    std::chrono::system_clock::time_point sent_at;
  };

  int64_t Send(const SharedRequest & request, Pending pending)
  {
    if (!request) {
      throw std::invalid_argument("request cannot be nullptr");
    }
    // The service gets its own copy: the caller may reuse its request object at once.
    auto copy = std::make_shared<Request>(*request);
    int64_t id = this->NextSequenceNumber();
    {
      std::lock_guard<std::mutex> lock(pending_mutex_);
      if (spare_nodes_.empty()) {
        pending_.emplace(id, std::move(pending));
      } else {
        auto node = std::move(spare_nodes_.back());
        spare_nodes_.pop_back();
        node.key() = id;
        node.mapped() = std::move(pending);
        pending_.insert(std::move(node));
      }
    }
    this->SendTypeErasedRequest(id, copy);
    return id;
  }

  using PendingMap = std::map<int64_t, Pending>;

  // Map nodes of answered requests are kept for the next requests, so that a steady stream of
  // calls does not allocate one per call.
  void KeepSpareNodeUnlock(typename PendingMap::node_type && node)
  {
    constexpr size_t kMaxSpareNodes = 8;
    if (spare_nodes_.size() < kMaxSpareNodes) {
      if (spare_nodes_.capacity() == 0) {
        spare_nodes_.reserve(kMaxSpareNodes);
      }
      spare_nodes_.push_back(std::move(node));
    }
  }

  std::mutex pending_mutex_;
  PendingMap pending_;
  std::vector<typename PendingMap::node_type> spare_nodes_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLIENT_HPP_
