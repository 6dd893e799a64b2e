#ifndef RCLCPP_SRC__NODE_GRAPH_HPP_
#define RCLCPP_SRC__NODE_GRAPH_HPP_

// The ROS nodes of the graph: this process's own, announced to other processes on the DDS topic
// "ros_discovery_info" (rmw_dds_common/msg/ParticipantEntitiesInfo) as Humble's Fast DDS layer
// does, and those that other processes announce there.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/transport.hpp"
#include "rmw_dds_common/msg/gid.hpp"

namespace rclcpp
{
namespace detail
{

// A node of this process in the graph, with the DDS endpoints of its entities. It leaves the
// graph when the last holder (its node or one of its entities) lets it go.
class NodeGraphEntry : public EndpointOwner
{
public:
  NodeGraphEntry(std::string name, std::string node_namespace)
  : name_(std::move(name)), namespace_(std::move(node_namespace)) {}
  ~NodeGraphEntry() override;

  void AddEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer) override;
  void RemoveEndpoint(const rmw_dds_common::msg::Gid & gid, bool is_writer) override;

private:
  friend class NodeGraph;

  const std::string name_;
  const std::string namespace_;
  // Guarded by the graph's mutex.
  std::vector<rmw_dds_common::msg::Gid> readers_;
  std::vector<rmw_dds_common::msg::Gid> writers_;
};

// A node as the graph knows it.
struct GraphNode
{
  std::string name;
  std::string namespace_;
  std::vector<rmw_dds_common::msg::Gid> readers;
  std::vector<rmw_dds_common::msg::Gid> writers;
};

class NodeGraph
{
public:
  static NodeGraph & Get();

  // Enters a node of this process (joining DDS when it is on); logs an error when a node of the
  // same fully qualified name is in the graph already.
  std::shared_ptr<NodeGraphEntry> AddNode(const std::string & name, const std::string & namespace_);

  // Nodes of this process, then those of the other processes still in the graph.
  std::vector<GraphNode> Nodes() const;

private:
  friend class NodeGraphEntry;
  class DiscoveryChannel;

  using GidBytes = std::array<uint8_t, 24>;

  NodeGraph();
  // Applies `edit` to this process's nodes and announces them again. Announcements leave in the
  // order of their edits.
  void Change(const std::function<void()> & edit);
  // The error line for a node whose name `holder` has already.
  static void ReportTwin(const std::string & fqn, const std::string & holder);
  // Gids of the other participants still in the domain.
  std::set<GidBytes> PresentParticipantsUnlock() const;
  // Takes another process's announcement and reports nodes that share a name with ours.
  void OnRemoteInfo(const std::shared_ptr<void> & message);

  std::mutex announce_mutex_;  // taken before mutex_
  mutable std::mutex mutex_;
  std::vector<NodeGraphEntry *> local_;
  std::unique_ptr<DiscoveryChannel> channel_;
  // Other participants' last announcements, by participant gid.
  std::map<GidBytes, std::vector<GraphNode>> remote_;
  // Fully qualified names reported already, with the participant that holds the twin.
  std::vector<std::pair<std::string, GidBytes>> reported_;
};

// ROS names and types of the DDS endpoints `gids` that are topics (or, with `services`, the
// request side of services).
std::map<std::string, std::vector<std::string>> NamesAndTypesOf(
  const std::vector<rmw_dds_common::msg::Gid> & gids, bool services);

// "/ns" + "name" -> "/ns/name"
std::string FullyQualifiedName(const std::string & namespace_, const std::string & name);

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP_SRC__NODE_GRAPH_HPP_
