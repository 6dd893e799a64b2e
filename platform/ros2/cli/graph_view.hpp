#ifndef ROS2_CLI__GRAPH_VIEW_HPP_
#define ROS2_CLI__GRAPH_VIEW_HPP_

// The ROS 2 graph as a Humble node's middleware sees it: every DDS reader and writer discovered
// in the domain with its QoS, and the nodes each participant announces on "ros_discovery_info"
// (rmw_dds_common/msg/ParticipantEntitiesInfo), which name the readers and writers of each node.
// The view has a participant of its own, made with the same settings as the process's one.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ros2_cli
{

using Gid = std::array<uint8_t, 16>;

struct EndpointQos
{
  bool reliable = true;
  bool transient_local = false;
  bool manual_liveliness = false;
  // Nanoseconds; negative for infinite.
  int64_t deadline = -1;
  int64_t lifespan = -1;
  int64_t lease_duration = -1;
};

struct GraphEndpoint
{
  Gid gid{};
  std::string dds_topic;  // "rt/x", "rq/sRequest", ...
  std::string dds_type;   // "pkg::msg::dds_::Name_"
  bool is_writer = false;
  EndpointQos qos;
};

struct GraphNode
{
  std::string name_space;
  std::string name;
  std::vector<Gid> readers;
  std::vector<Gid> writers;

  // "/ns/name", as `ros2 node list` prints it.
  std::string FullName() const;
};

// A name with its types, sorted by name.
using NamesAndTypes = std::map<std::string, std::vector<std::string>>;

class GraphView
{
public:
  // An empty graph when discovery is switched off; throws std::runtime_error when the DDS domain
  // cannot be joined (a domain past 232), so that the command fails instead of seeing nobody.
  static std::unique_ptr<GraphView> Join();
  ~GraphView();
  GraphView(const GraphView &) = delete;
  GraphView & operator=(const GraphView &) = delete;

  // Waits until `done` holds on the graph or `timeout` passes; true when it holds.
  bool WaitFor(const std::function<bool(const GraphView &)> & done,
    std::chrono::steady_clock::duration timeout) const;

  // Waits until `done` holds and then no discovery news came for `quiet` (or for as long as
  // `done` took, if longer), or `timeout` passes: the view is then as complete as discovery made
  // it. True when `done` holds.
  bool WaitSettled(const std::function<bool(const GraphView &)> & done,
    std::chrono::steady_clock::duration timeout,
    std::chrono::steady_clock::duration quiet = std::chrono::milliseconds(250)) const;

  std::vector<GraphEndpoint> Endpoints() const;
  std::vector<GraphNode> Nodes() const;

  // Waits until a node of this full name ("/ns/name") is announced and every reader and writer
  // its announcement names is discovered, or `timeout` passes. False when no such node showed.
  bool WaitForNode(const std::string & full_name, std::chrono::steady_clock::duration timeout) const;

  // ROS names and types, as the rmw layer gives them to `ros2 topic/service/action list`.
  NamesAndTypes Topics() const {return NamesOf(false);}
  NamesAndTypes Services() const {return NamesOf(true);}
  NamesAndTypes Actions() const;

  // Whether the participant of an endpoint announced its nodes.
  bool Announced(const Gid & endpoint) const;
  // The node an endpoint belongs to, or nothing.
  const GraphNode * NodeOf(const std::vector<GraphNode> & nodes, const Gid & gid) const;

  class Listener;

private:
  GraphView() = default;
  void Changed();
  NamesAndTypes NamesOf(bool services) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::chrono::steady_clock::time_point last_change_ = std::chrono::steady_clock::now();
  std::map<Gid, GraphEndpoint> endpoints_;
  // Per participant (GUID prefix, zero-padded to a Gid): its nodes.
  std::map<Gid, std::vector<GraphNode>> nodes_;
  std::unique_ptr<Listener> listener_;
  void * participant_ = nullptr;
};

// The ROS name and type of a topic's endpoint ("rt/x" -> "/x", "pkg/msg/Name"), or with
// `services` of a service's request endpoint ("rq/sRequest" -> "/s"); false for other endpoints.
bool RosNameAndType(
  const GraphEndpoint & endpoint, bool services, std::string & name, std::string & type);

// ROS 2 hides names with a part starting with "_" (action internals, for example).
bool IsHiddenName(const std::string & name);

}  // namespace ros2_cli

#endif  // ROS2_CLI__GRAPH_VIEW_HPP_
