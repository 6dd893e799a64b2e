/*
 * Wraps one child and changes its result, how often it runs or when it starts.
 * DecoratorNode::executeTick() checks that there is a child, runs the derived tick() through
 * TreeNode::executeTick() and then puts a finished child back to IDLE. The mapping nodes translate
 * a finished status, retry and repeat share a counted loop, and the subtree nodes pass the child's
 * status through. The delay node works with a second thread: its timer callback and its ticks
 * share flags under `delay_mutex_`.
 */
#include "behaviortree_cpp_v3/behavior_tree.h"
#include "child_ticks.h"

namespace BT
{

namespace
{
using detail::ThrowIdleChild;

// Passes RUNNING on; any finished status of the child becomes `outcome`.
NodeStatus TickForcing(DecoratorNode & node, NodeStatus outcome)
{
  const NodeStatus status = node.child()->executeTick();
  if (status == NodeStatus::IDLE) {
    ThrowIdleChild();
  }
  if (status == NodeStatus::RUNNING) {
    return status;
  }
  node.haltChild();
  return outcome;
}

// Ticks the child again while it returns `again`, up to `limit` times in all (-1: no limit), counted
// in `*count`; the other finished status ends the tick with it, as does reaching the limit with
// `again`. Either end starts the count anew.
NodeStatus TickAgain(DecoratorNode & node, int limit, int * count, NodeStatus again)
{
  // A limit of 3 with a child that fails at once gives three tries within a single tick of a
  // RetryNode, then FAILURE. A limit of 0 returns `again` without ticking the child.
  while (limit == -1 || *count < limit) {
    const NodeStatus result = node.child()->executeTick();
    switch (result) {
      case NodeStatus::RUNNING:
        // `*count` is kept, so a try that takes many ticks counts once, when it finishes.
        return NodeStatus::RUNNING;
      case NodeStatus::IDLE:
        ThrowIdleChild();
      default:
        if (result != again) {
          *count = 0;
          node.haltChild();
          return result;
        }
        (*count)++;
        // The next try must find the child IDLE, as nodes such as StatefulActionNode start only
        // from there.
        node.haltChild();
    }
  }
  *count = 0;
  return again;
}
// A subtree's root runs as the SubTree node's own work: a finished tree goes back to IDLE before
// the SubTree node reports the end.
NodeStatus TickSubtree(DecoratorNode & node)
{
  // Reports the start of a run once; a SubTree node that is already running is left alone.
  if (node.status() == NodeStatus::IDLE) {
    node.setStatus(NodeStatus::RUNNING);
  }
  const NodeStatus status = node.child()->executeTick();
  if (status != NodeStatus::RUNNING) {
    node.haltChild();
  }
  return status;
}
}  // namespace

// An async action that finished on its thread after answering RUNNING answers at its next tick.
bool DecoratorNode::AnswerPending(const TreeNode & child)
{
  // A valid handle means that AsyncActionNode::executeTick() has not yet collected the run's
  // outcome.
  const auto * async = dynamic_cast<const AsyncActionNode *>(&child);
  return async != nullptr && async->thread_handle_.valid();
}

DecoratorNode::DecoratorNode(const std::string & name, const NodeConfiguration & config)
: TreeNode(name, config)
{
}

void DecoratorNode::setChild(TreeNode * child)
{
  // A second child is refused, not swapped in for the first.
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
  // Lets a decorator be halted before it has been given a child.
  if (child_node_ == nullptr) {
    return;
  }
  detail::ResetChild(*child_node_);
}

// 3.8.7 include/behaviortree_cpp_v3/decorator_node.h: haltChild() is "Same as resetChild()"
void DecoratorNode::resetChild() {haltChild();}

NodeStatus DecoratorNode::executeTick()
{
  // Tested here for all decorators, so each tick() may use the child without a check of its own.
  if (child_node_ == nullptr) {
    throw LogicError("Decorator [", name(), "] has no child");
  }
  const NodeStatus status = TreeNode::executeTick();
  // A finished child starts anew at its next tick, whatever this decorator's halt does.
  const NodeStatus child_status = child_node_->status();
  // An async child may finish between its RUNNING answer and this line. Setting it IDLE then would
  // lose the result, and the next tick would start the action a second time.
  if ((child_status == NodeStatus::SUCCESS || child_status == NodeStatus::FAILURE) &&
    !AnswerPending(*child_node_))
  {
    child_node_->setStatus(NodeStatus::IDLE);
  }
  return status;
}

SimpleDecoratorNode::SimpleDecoratorNode(
  const std::string & name, TickFunctor tick_functor, const NodeConfiguration & config)
: DecoratorNode(name, config), tick_functor_(std::move(tick_functor))
{
}

// The functor gets whatever the child returned, RUNNING included, and its own return value becomes
// this node's status.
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
      ThrowIdleChild();
  }
}

NodeStatus ForceSuccessNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  return TickForcing(*this, NodeStatus::SUCCESS);
}

NodeStatus ForceFailureNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  return TickForcing(*this, NodeStatus::FAILURE);
}

NodeStatus KeepRunningUntilFailureNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  switch (child_node_->executeTick()) {
    case NodeStatus::FAILURE:
      haltChild();
      return NodeStatus::FAILURE;
    // A success only resets the child, so the next tick starts it anew; the node itself never
    // returns SUCCESS.
    case NodeStatus::SUCCESS:
      haltChild();
      return NodeStatus::RUNNING;
    case NodeStatus::RUNNING:
      return NodeStatus::RUNNING;
    default:
      ThrowIdleChild();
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
  // A halted run must not use up tries of the next one.
  try_index_ = 0;
  DecoratorNode::halt();
}

NodeStatus RetryNode::tick()
{
  // The port is read at each tick, so a new limit also applies to a run in progress, against the
  // tries already counted.
  if (read_parameter_from_ports_ && !getInput(NUM_ATTEMPTS, max_attempts_)) {
    throw RuntimeError("Missing parameter [", NUM_ATTEMPTS, "] in RetryNode");
  }
  setStatus(NodeStatus::RUNNING);
  return TickAgain(*this, max_attempts_, &try_index_, NodeStatus::FAILURE);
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
  // The cycles done before the halt do not count towards the next run.
  repeat_count_ = 0;
  DecoratorNode::halt();
}

NodeStatus RepeatNode::tick()
{
  if (read_parameter_from_ports_ && !getInput(NUM_CYCLES, num_cycles_)) {
    throw RuntimeError("Missing parameter [", NUM_CYCLES, "] in RepeatNode");
  }
  setStatus(NodeStatus::RUNNING);
  // The mirror image of RetryNode: SUCCESS goes round again and FAILURE ends the run at once. With
  // 3 cycles the third SUCCESS is returned.
  return TickAgain(*this, num_cycles_, &repeat_count_, NodeStatus::SUCCESS);
}

DelayNode::DelayNode(const std::string & name, unsigned milliseconds)
: DecoratorNode(name, {}), msec_(milliseconds)
{
}

DelayNode::DelayNode(const std::string & name, const NodeConfiguration & config)
: DecoratorNode(name, config), read_parameter_from_ports_(true)
{
}

// The timer's callback holds `this`, so pending ones are cancelled before the fields go.
DelayNode::~DelayNode() {timer_.cancelAll();}

void DelayNode::halt()
{
  {
    // The flags are shared with the timer's thread. The lock covers only them and the timer, and
    // is let go before the child is halted, which may take long.
    std::lock_guard<std::mutex> lock(delay_mutex_);
    delay_started_ = false;
    delay_complete_ = false;
    timer_.cancelAll();
  }
  DecoratorNode::halt();
}

// The first tick of a run starts the timer, and ticks return RUNNING until OnDelayOver() sets
// `delay_complete_`. From then on the child is ticked, with no new wait while it is RUNNING.
NodeStatus DelayNode::tick()
{
  if (read_parameter_from_ports_ && !getInput("delay_msec", msec_)) {
    throw RuntimeError("Missing parameter [delay_msec] in DelayNode");
  }
  {
    std::lock_guard<std::mutex> lock(delay_mutex_);
    if (!delay_started_) {
      delay_started_ = true;
      delay_complete_ = false;
      setStatus(NodeStatus::RUNNING);
      // Each start has its own number. If run 1 is halted and the node starts again as run 2, a
      // late callback carrying 1 no longer matches and cannot cut the new delay short.
      const uint64_t run = ++run_;
      timer_.add(std::chrono::milliseconds(msec_), [this, run](bool aborted) {
          OnDelayOver(run, aborted);
        });
    }
    if (!delay_complete_) {
      return NodeStatus::RUNNING;
    }
  }
  const NodeStatus status = child_node_->executeTick();
  if (status != NodeStatus::RUNNING) {
    {
      std::lock_guard<std::mutex> lock(delay_mutex_);
      // Makes the next tick start a new delay; `delay_complete_` is cleared there.
      delay_started_ = false;
    }
    haltChild();
  }
  return status;
}

// On the timer's thread: a tree asleep between ticks goes on at once.
void DelayNode::OnDelayOver(uint64_t run, bool aborted)
{
  std::lock_guard<std::mutex> lock(delay_mutex_);
  // Drops the callback of a cancelled timer, of an earlier run, or of a run that was halted in the
  // meantime.
  if (aborted || run != run_ || !delay_started_) {
    return;
  }
  delay_complete_ = true;
  emitStateChanged();
}

SubtreeNode::SubtreeNode(const std::string & name) : DecoratorNode(name, {}) {}

NodeStatus SubtreeNode::tick()
{
  return TickSubtree(*this);
}

SubtreePlusNode::SubtreePlusNode(const std::string & name) : DecoratorNode(name, {}) {}

NodeStatus SubtreePlusNode::tick()
{
  return TickSubtree(*this);
}

}  // namespace BT
