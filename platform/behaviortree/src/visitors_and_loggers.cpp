#include <cstdio>

#include "behaviortree_cpp_v3/behavior_tree.h"
#include "behaviortree_cpp_v3/loggers/bt_cout_logger.h"

namespace BT
{

void applyRecursiveVisitor(const TreeNode * node,
  const std::function<void(const TreeNode *)> & visitor)
{
  if (node == nullptr) {
    throw LogicError("One of the children of a DecoratorNode or ControlNode is nullptr");
  }
  visitor(node);
  if (auto * control = dynamic_cast<const ControlNode *>(node)) {
    for (const auto * child : control->children()) {
      applyRecursiveVisitor(child, visitor);
    }
  } else if (auto * decorator = dynamic_cast<const DecoratorNode *>(node)) {
    if (decorator->child() != nullptr) {
      applyRecursiveVisitor(decorator->child(), visitor);
    }
  }
}

void applyRecursiveVisitor(TreeNode * node, const std::function<void(TreeNode *)> & visitor)
{
  applyRecursiveVisitor(static_cast<const TreeNode *>(node),
    [&visitor](const TreeNode * visited) {visitor(const_cast<TreeNode *>(visited));});
}

void printTreeRecursively(const TreeNode * root_node, std::ostream & stream)
{
  std::function<void(unsigned, const TreeNode *)> print =
    [&](unsigned indent, const TreeNode * node) {
      for (unsigned i = 0; i < indent; i++) {
        stream << "   ";
      }
      if (node == nullptr) {
        stream << "!nullptr!" << std::endl;
        return;
      }
      stream << node->name() << std::endl;
      indent++;
      if (auto * control = dynamic_cast<const ControlNode *>(node)) {
        for (const auto * child : control->children()) {
          print(indent, child);
        }
      } else if (auto * decorator = dynamic_cast<const DecoratorNode *>(node)) {
        print(indent, decorator->child());
      }
    };
  stream << "----------------" << std::endl;
  print(0, root_node);
  stream << "----------------" << std::endl;
}

StatusChangeLogger::StatusChangeLogger(TreeNode * root_node)
{
  first_timestamp_ = std::chrono::high_resolution_clock::now();
  auto subscribe = [this](TreeNode * node) {
      subscribers_.push_back(node->subscribeToStatusChange(
          [this](TimePoint timestamp, const TreeNode & changed, NodeStatus previous,
          NodeStatus status) {
            if (!enabled_ || (status == NodeStatus::IDLE && !show_transition_to_idle_)) {
              return;
            }
            const Duration stamp = type_ == TimestampType::absolute ?
            timestamp.time_since_epoch() : timestamp - first_timestamp_;
            callback(stamp, changed, previous, status);
          }));
    };
  applyRecursiveVisitor(root_node, subscribe);
}

namespace
{
// One console logger at a time: two would print every line twice.
std::atomic<bool> g_console_logger{false};
}  // namespace

StdCoutLogger::StdCoutLogger(const BT::Tree & tree) : StatusChangeLogger(tree.rootNode())
{
  if (g_console_logger.exchange(true)) {
    throw LogicError("Only one instance of StdCoutLogger shall be created");
  }
}

StdCoutLogger::~StdCoutLogger()
{
  g_console_logger = false;
}

void StdCoutLogger::callback(
  Duration timestamp, const TreeNode & node, NodeStatus prev_status, NodeStatus status)
{
  const double seconds = std::chrono::duration<double>(timestamp).count();
  std::printf("[%.3f]: %-25s %s -> %s\n", seconds, node.name().c_str(),
    toStr(prev_status, true).c_str(), toStr(status, true).c_str());
}

void StdCoutLogger::flush()
{
  std::fflush(stdout);
}

}  // namespace BT
