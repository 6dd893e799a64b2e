#include "behaviortree_cpp_v3/behavior_tree.h"

namespace BT
{

DecoratorNode::DecoratorNode(const std::string & name, const NodeConfiguration & config)
: TreeNode(name, config)
{
}

void DecoratorNode::setChild(TreeNode * child)
{
  if (child_node_ != nullptr) {
    throw BehaviorTreeException("Decorator [", name(), "] has already a child assigned");
  }
  child_node_ = child;
}

const TreeNode * DecoratorNode::child() const {return child_node_;}
TreeNode * DecoratorNode::child() {return child_node_;}

void DecoratorNode::halt()
{
  haltChild();
  setStatus(NodeStatus::IDLE);
}

void DecoratorNode::haltChild()
{
  if (child_node_ == nullptr) {
    return;
  }
  if (child_node_->status() == NodeStatus::RUNNING) {
    child_node_->halt();
  }
  child_node_->setStatus(NodeStatus::IDLE);
}

NodeStatus DecoratorNode::executeTick()
{
  if (child_node_ == nullptr) {
    throw LogicError("Decorator [", name(), "] has no child");
  }
  return TreeNode::executeTick();
}

SimpleDecoratorNode::SimpleDecoratorNode(
  const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config)
: DecoratorNode(name, config), tick_functor_(std::move(tick_functor))
{
}

NodeStatus SimpleDecoratorNode::tick()
{
  return tick_functor_(child_node_->executeTick(), *this);
}

// Each of these maps the child's finished status and passes RUNNING on.
NodeStatus InverterNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  switch (child_node_->executeTick()) {
    case NodeStatus::SUCCESS:
      haltChild();
      return NodeStatus::FAILURE;
    case NodeStatus::FAILURE:
      haltChild();
      return NodeStatus::SUCCESS;
    case NodeStatus::RUNNING:
      return NodeStatus::RUNNING;
    default:
      throw LogicError("A child node must never return IDLE");
  }
}

NodeStatus ForceSuccessNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  const NodeStatus status = child_node_->executeTick();
  if (status == NodeStatus::IDLE) {
    throw LogicError("A child node must never return IDLE");
  }
  if (status == NodeStatus::RUNNING) {
    return status;
  }
  haltChild();
  return NodeStatus::SUCCESS;
}

NodeStatus ForceFailureNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  const NodeStatus status = child_node_->executeTick();
  if (status == NodeStatus::IDLE) {
    throw LogicError("A child node must never return IDLE");
  }
  if (status == NodeStatus::RUNNING) {
    return status;
  }
  haltChild();
  return NodeStatus::FAILURE;
}

NodeStatus KeepRunningUntilFailureNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  switch (child_node_->executeTick()) {
    case NodeStatus::FAILURE:
      haltChild();
      return NodeStatus::FAILURE;
    case NodeStatus::SUCCESS:
      haltChild();
      return NodeStatus::RUNNING;
    case NodeStatus::RUNNING:
      return NodeStatus::RUNNING;
    default:
      throw LogicError("A child node must never return IDLE");
  }
}

RetryNode::RetryNode(const std::string & name, int num_attempts)
: DecoratorNode(name, {}), max_attempts_(num_attempts)
{
}

RetryNode::RetryNode(const std::string & name, const NodeConfiguration & config)
: DecoratorNode(name, config), read_parameter_from_ports_(true)
{
}

void RetryNode::halt()
{
  try_index_ = 0;
  DecoratorNode::halt();
}

NodeStatus RetryNode::tick()
{
  if (read_parameter_from_ports_ && !getInput(NUM_ATTEMPTS, max_attempts_)) {
    throw RuntimeError("Missing parameter [", NUM_ATTEMPTS, "] in RetryNode");
  }
  setStatus(NodeStatus::RUNNING);
  while (max_attempts_ == -1 || try_index_ < max_attempts_) {
    switch (child_node_->executeTick()) {
      case NodeStatus::SUCCESS:
        try_index_ = 0;
        haltChild();
        return NodeStatus::SUCCESS;
      case NodeStatus::FAILURE:
        try_index_++;
        haltChild();
        break;
      case NodeStatus::RUNNING:
        return NodeStatus::RUNNING;
      default:
        throw LogicError("A child node must never return IDLE");
    }
  }
  try_index_ = 0;
  return NodeStatus::FAILURE;
}

RepeatNode::RepeatNode(const std::string & name, int num_cycles)
: DecoratorNode(name, {}), num_cycles_(num_cycles)
{
}

RepeatNode::RepeatNode(const std::string & name, const NodeConfiguration & config)
: DecoratorNode(name, config), read_parameter_from_ports_(true)
{
}

void RepeatNode::halt()
{
  repeat_count_ = 0;
  DecoratorNode::halt();
}

NodeStatus RepeatNode::tick()
{
  if (read_parameter_from_ports_ && !getInput(NUM_CYCLES, num_cycles_)) {
    throw RuntimeError("Missing parameter [", NUM_CYCLES, "] in RepeatNode");
  }
  setStatus(NodeStatus::RUNNING);
  while (num_cycles_ == -1 || repeat_count_ < num_cycles_) {
    switch (child_node_->executeTick()) {
      case NodeStatus::SUCCESS:
        repeat_count_++;
        haltChild();
        break;
      case NodeStatus::FAILURE:
        repeat_count_ = 0;
        haltChild();
        return NodeStatus::FAILURE;
      case NodeStatus::RUNNING:
        return NodeStatus::RUNNING;
      default:
        throw LogicError("A child node must never return IDLE");
    }
  }
  repeat_count_ = 0;
  return NodeStatus::SUCCESS;
}

DelayNode::DelayNode(const std::string & name, unsigned milliseconds)
: DecoratorNode(name, {}), msec_(milliseconds)
{
}

DelayNode::DelayNode(const std::string & name, const NodeConfiguration & config)
: DecoratorNode(name, config), read_parameter_from_ports_(true)
{
}

void DelayNode::halt()
{
  started_ = false;
  DecoratorNode::halt();
}

NodeStatus DelayNode::tick()
{
  if (read_parameter_from_ports_ && !getInput("delay_msec", msec_)) {
    throw RuntimeError("Missing parameter [delay_msec] in DelayNode");
  }
  if (!started_) {
    started_ = true;
    due_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(msec_);
    setStatus(NodeStatus::RUNNING);
  }
  if (std::chrono::steady_clock::now() < due_) {
    return NodeStatus::RUNNING;
  }
  const NodeStatus status = child_node_->executeTick();
  if (status != NodeStatus::RUNNING) {
    started_ = false;
    haltChild();
  }
  return status;
}

SubtreeNode::SubtreeNode(const std::string & name) : DecoratorNode(name, {}) {}

NodeStatus SubtreeNode::tick()
{
  if (status() == NodeStatus::IDLE) {
    setStatus(NodeStatus::RUNNING);
  }
  return child_node_->executeTick();
}

SubtreePlusNode::SubtreePlusNode(const std::string & name) : DecoratorNode(name, {}) {}

NodeStatus SubtreePlusNode::tick()
{
  if (status() == NodeStatus::IDLE) {
    setStatus(NodeStatus::RUNNING);
  }
  return child_node_->executeTick();
}

}  // namespace BT
