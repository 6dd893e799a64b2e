/*
 * Ticks the nodes with several children and folds the children's statuses into one. The
 * remembering sequence and fallback share one helper that resumes at a stored index, the reactive
 * pair shares another that starts from the first child, and the parallel and conditional nodes
 * have loops of their own. Progress lives in member fields between ticks: a tick that returns
 * RUNNING leaves them for the next one, and each halt() that has such fields clears them before
 * ControlNode::halt() resets the children. Children are reset to IDLE when a run ends, because a
 * finished status left on them would be taken for the state of the next run.
 */
#include "behaviortree_cpp_v3/behavior_tree.h"
#include "child_ticks.h"

namespace BT
{

namespace
{
using detail::ThrowIdleChild;

// A sequence (`pass` SUCCESS) or fallback (`pass` FAILURE) that remembers its place: children are
// ticked in turn from `*current`; one returning `pass` moves on, the other outcome halts them all
// and ends the tick with it.
NodeStatus TickInTurn(ControlNode & node, size_t * current, NodeStatus pass)
{
  const std::vector<TreeNode *> & children = node.children();
  while (*current < children.size()) {
    const NodeStatus result = children[*current]->executeTick();
    switch (result) {
      // `*current` is left as it is, so the next tick resumes at this child and does not tick the
      // finished ones before it again.
      case NodeStatus::RUNNING:
        return NodeStatus::RUNNING;
      case NodeStatus::IDLE:
        ThrowIdleChild();
      default:
        // In a sequence of three, FAILURE from child 1 resets all three, puts the index back to 0
        // and is returned; SUCCESS moves the index to 2 and ticks that child within the same tick.
        if (result != pass) {
          node.haltChildren();
          *current = 0;
          return result;
        }
        (*current)++;
    }
  }
  // Also reached with no children at all: an empty sequence succeeds and an empty fallback fails.
  node.haltChildren();
  *current = 0;
  return pass;
}

// The reactive form: every tick starts again at the first child, and a running child puts every
// other child back to IDLE (halting a running one), so a finished guard is asked again at the next
// tick and an action behind a guard that runs is halted and started afresh. `running_child` is the
// first child seen running since the node was IDLE; another one throws when `throw_if_multiple`.
NodeStatus TickReactively(
  ControlNode & node, NodeStatus pass, int * running_child, bool throw_if_multiple,
  const char * kind)
{
  // 3.8.7 src/controls/reactive_fallback.cpp:28-32 (reactive_sequence.cpp alike)
  if (node.status() == NodeStatus::IDLE) {
    *running_child = -1;
  }
  // Has to follow the IDLE test above, which is how a new run is told from a continued one. The
  // callers therefore leave setting RUNNING to this function.
  node.setStatus(NodeStatus::RUNNING);
  const std::vector<TreeNode *> & children = node.children();
  for (size_t index = 0; index < children.size(); index++) {
    const NodeStatus result = children[index]->executeTick();
    switch (result) {
      case NodeStatus::RUNNING:
        // 3.8.7 src/controls/reactive_sequence.cpp:44-50, reactive_fallback.cpp:44-50
        for (size_t other = 0; other < children.size(); other++) {
          if (other != index) {
            node.haltChild(other);
          }
        }
        // 3.8.7 src/controls/reactive_fallback.cpp:51-59 (reactive_sequence.cpp alike)
        if (*running_child == -1) {
          *running_child = static_cast<int>(index);
        } else if (throw_if_multiple && *running_child != static_cast<int>(index)) {
          throw LogicError("[", kind, "]: only a single child can return RUNNING.\n"
                  "This throw can be disabled with ", kind, "::EnableException(false)");
        }
        // The children after this one are not ticked in this round.
        return NodeStatus::RUNNING;
      case NodeStatus::IDLE:
        ThrowIdleChild();
      default:
        if (result != pass) {
          // Covers children that were running since an earlier tick. If guard 0 now returns
          // FAILURE in a sequence while action 1 still runs, the action is halted here without
          // being ticked.
          node.resetChildren();
          return result;
        }
    }
  }
  // Reached when every child gave `pass` within this one tick, or when there are no children.
  node.resetChildren();
  return pass;
}
}  // namespace

ControlNode::ControlNode(const std::string & name, const NodeConfiguration & config)
: TreeNode(name, config)
{
}

void ControlNode::addChild(TreeNode * child) {children_nodes_.push_back(child);}
size_t ControlNode::childrenCount() const {return children_nodes_.size();}
const std::vector<TreeNode *> & ControlNode::children() const {return children_nodes_;}
// An index past the end throws std::out_of_range.
const TreeNode * ControlNode::child(size_t index) const {return children_nodes_.at(index);}

// The children are halted before the node itself reports IDLE.
void ControlNode::halt()
{
  haltChildren();
  setStatus(NodeStatus::IDLE);
}

void ControlNode::haltChildren() {haltChildren(0);}

// 3.8.7 include/behaviortree_cpp_v3/control_node.h: haltChildren() is "same as resetChildren()"
void ControlNode::resetChildren() {haltChildren(0);}

// Children before `first` keep their status, which SequenceStarNode needs after a failure. A
// `first` at or past the end does nothing.
void ControlNode::haltChildren(size_t first)
{
  for (size_t i = first; i < children_nodes_.size(); i++) {
    haltChild(i);
  }
}

void ControlNode::haltChild(size_t index)
{
  detail::ResetChild(*children_nodes_.at(index));
}

// ---- Sequence ----

SequenceNode::SequenceNode(const std::string & name) : ControlNode(name, {}) {}
SequenceNode::SequenceNode(const std::string & name, const NodeConfiguration & config)
: ControlNode(name, config) {}

void SequenceNode::halt()
{
  // Without this the next run would resume in the middle instead of at the first child.
  current_child_idx_ = 0;
  ControlNode::halt();
}

NodeStatus SequenceNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  return TickInTurn(*this, &current_child_idx_, NodeStatus::SUCCESS);
}

SequenceStarNode::SequenceStarNode(const std::string & name) : ControlNode(name, {}) {}
SequenceStarNode::SequenceStarNode(const std::string & name, const NodeConfiguration & config)
: ControlNode(name, config) {}

void SequenceStarNode::halt()
{
  // Unlike a FAILURE, a halt forgets the place, so the children already done run again.
  current_child_idx_ = 0;
  ControlNode::halt();
}

// Differs from TickInTurn in what a failure does: the index stays. If child 1 of three fails, the
// next tick starts at child 1 and child 0 is not asked again.
NodeStatus SequenceStarNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  while (current_child_idx_ < children_nodes_.size()) {
    switch (children_nodes_[current_child_idx_]->executeTick()) {
      case NodeStatus::RUNNING:
        return NodeStatus::RUNNING;
      case NodeStatus::FAILURE:
        // The children before the failing one stay done; the next tick retries this one.
        haltChildren(current_child_idx_);
        return NodeStatus::FAILURE;
      case NodeStatus::SUCCESS:
        // The finished child is not reset here; it keeps its status until the whole sequence
        // succeeds or is halted.
        current_child_idx_++;
        break;
      case NodeStatus::IDLE:
        ThrowIdleChild();
    }
  }
  // Starts from child 0, since after the last success every child still holds its finished status.
  haltChildren();
  current_child_idx_ = 0;
  return NodeStatus::SUCCESS;
}

// Shared by all ReactiveSequence nodes, so EnableException() switches the check for every tree in
// the process. ReactiveFallback has a flag of its own.
bool ReactiveSequence::throw_if_multiple_running = false;

void ReactiveSequence::EnableException(bool enable) {throw_if_multiple_running = enable;}

NodeStatus ReactiveSequence::tick()
{
  return TickReactively(*this, NodeStatus::SUCCESS, &running_child_, throw_if_multiple_running,
           "ReactiveSequence");
}

void ReactiveSequence::halt()
{
  // Forgets the child seen running, so that another child may be the first to run next time
  // without tripping the exception.
  running_child_ = -1;
  ControlNode::halt();
}

// ---- Fallback ----

FallbackNode::FallbackNode(const std::string & name) : ControlNode(name, {}) {}
FallbackNode::FallbackNode(const std::string & name, const NodeConfiguration & config)
: ControlNode(name, config) {}

void FallbackNode::halt()
{
  current_child_idx_ = 0;
  ControlNode::halt();
}

NodeStatus FallbackNode::tick()
{
  setStatus(NodeStatus::RUNNING);
  return TickInTurn(*this, &current_child_idx_, NodeStatus::FAILURE);
}

bool ReactiveFallback::throw_if_multiple_running = false;

void ReactiveFallback::EnableException(bool enable) {throw_if_multiple_running = enable;}

NodeStatus ReactiveFallback::tick()
{
  return TickReactively(*this, NodeStatus::FAILURE, &running_child_, throw_if_multiple_running,
           "ReactiveFallback");
}

void ReactiveFallback::halt()
{
  running_child_ = -1;
  ControlNode::halt();
}

// ---- Parallel ----

ParallelNode::ParallelNode(const std::string & name, int success_threshold, int failure_threshold)
: ControlNode(name, {}), success_threshold_(success_threshold),
  failure_threshold_(failure_threshold)
{
}

// Both thresholds come from the ports at each tick, not from the constructor.
ParallelNode::ParallelNode(const std::string & name, const NodeConfiguration & config)
: ControlNode(name, config), read_parameter_from_ports_(true)
{
}

// A negative threshold counts back from the number of children. With 4 children, -1 gives 4 + (-1)
// + 1 = 4, so all must succeed, and -2 gives 3; -6 would give -1 and is held at 0, since a
// negative number cast to size_t would become huge.
size_t ParallelNode::successThreshold() const
{
  const int count = static_cast<int>(children_nodes_.size());
  return static_cast<size_t>(success_threshold_ < 0 ?
         std::max(count + success_threshold_ + 1, 0) : success_threshold_);
}

size_t ParallelNode::failureThreshold() const
{
  const int count = static_cast<int>(children_nodes_.size());
  return static_cast<size_t>(failure_threshold_ < 0 ?
         std::max(count + failure_threshold_ + 1, 0) : failure_threshold_);
}

// The skip list and the counts describe the same run and must be cleared together: a child still
// skipped but no longer counted could not help reach a threshold.
void ParallelNode::Reset()
{
  skip_list_.clear();
  success_count_ = 0;
  failure_count_ = 0;
}

void ParallelNode::halt()
{
  Reset();
  ControlNode::halt();
}

NodeStatus ParallelNode::tick()
{
  // Read again at each tick, so a changed port value applies from the next tick on, even in the
  // middle of a run.
  if (read_parameter_from_ports_) {
    if (!getInput(THRESHOLD_SUCCESS, success_threshold_)) {
      throw RuntimeError("Missing parameter [", THRESHOLD_SUCCESS, "] in ParallelNode");
    }
    if (!getInput(THRESHOLD_FAILURE, failure_threshold_)) {
      throw RuntimeError("Missing parameter [", THRESHOLD_FAILURE, "] in ParallelNode");
    }
  }
  const size_t count = children_nodes_.size();
  // Checked before RUNNING is set or a child is ticked, and after the ports are read, as the
  // thresholds depend on both the port values and the number of children.
  if (count < successThreshold()) {
    throw LogicError("Number of children is less than threshold. Can never succeed.");
  }
  if (count < failureThreshold()) {
    throw LogicError("Number of children is less than threshold. Can never fail.");
  }
  setStatus(NodeStatus::RUNNING);
  for (size_t i = 0; i < count; i++) {
    // Finished in an earlier tick of this run and already counted; ticking it again would start it
    // anew and count it twice.
    if (skip_list_.count(i) != 0) {
      continue;
    }
    switch (children_nodes_[i]->executeTick()) {
      case NodeStatus::SUCCESS:
        skip_list_.insert(i);
        success_count_++;
        // Tested after each success, so the children further on are not ticked once the threshold
        // is met, and those still running are halted.
        if (success_count_ >= successThreshold()) {
          Reset();
          haltChildren();
          return NodeStatus::SUCCESS;
        }
        break;
      case NodeStatus::FAILURE:
        skip_list_.insert(i);
        // With 5 children and a success threshold of 3, 5 - 3 = 2 failures can be borne; the third
        // ends the run even if the failure threshold is 4. The subtraction cannot wrap, because a
        // success threshold above the count has thrown already.
        failure_count_++;
        // Failed: enough failures, or too few children left to reach the success threshold.
        if (failure_count_ >= failureThreshold() ||
          failure_count_ > count - successThreshold())
        {
          Reset();
          haltChildren();
          return NodeStatus::FAILURE;
        }
        break;
      case NodeStatus::RUNNING:
        break;
      case NodeStatus::IDLE:
        ThrowIdleChild();
    }
  }
  // With thresholds that stay the same and at least one child, some child is still running here:
  // had all finished short of the success threshold, the failures would have ended the loop.
  return NodeStatus::RUNNING;
}

// ---- IfThenElse, WhileDoElse ----

void IfThenElseNode::halt()
{
  child_idx_ = 0;
  ControlNode::halt();
}

// `child_idx_` is 0 while the condition is undecided, then 1 or 2 for the chosen branch. Once a
// branch is chosen the condition is not asked again until that branch finishes or the node is
// halted.
NodeStatus IfThenElseNode::tick()
{
  const size_t count = children_nodes_.size();
  if (count != 2 && count != 3) {
    throw LogicError("IfThenElseNode must have either 2 or 3 children");
  }
  setStatus(NodeStatus::RUNNING);
  if (child_idx_ == 0) {
    const NodeStatus condition = children_nodes_[0]->executeTick();
    if (condition == NodeStatus::RUNNING) {
      return NodeStatus::RUNNING;
    }
    if (condition == NodeStatus::SUCCESS) {
      child_idx_ = 1;
    } else if (condition == NodeStatus::FAILURE) {
      if (count == 3) {
        child_idx_ = 2;
      } else {
        // No else branch: a failed condition is the node's own FAILURE, and the index is still 0.
        haltChildren();
        return NodeStatus::FAILURE;
      }
    } else {
      ThrowIdleChild();
    }
  }
  // Also reached in the tick that decided the condition, so the branch starts without waiting for
  // another tick.
  const NodeStatus status = children_nodes_[child_idx_]->executeTick();
  if (status == NodeStatus::RUNNING) {
    return NodeStatus::RUNNING;
  }
  haltChildren();
  child_idx_ = 0;
  return status;
}

void WhileDoElseNode::halt()
{
  ControlNode::halt();
}

// Asks the condition at every tick, so the branch can change in the middle of a run. Nothing but
// the children's own statuses is kept between ticks.
NodeStatus WhileDoElseNode::tick()
{
  if (children_nodes_.size() != 3) {
    throw LogicError("WhileDoElseNode must have 3 children");
  }
  setStatus(NodeStatus::RUNNING);
  const NodeStatus condition = children_nodes_[0]->executeTick();
  // While the condition itself runs, neither branch is ticked or halted.
  if (condition == NodeStatus::RUNNING) {
    return NodeStatus::RUNNING;
  }
  NodeStatus status;
  if (condition == NodeStatus::SUCCESS) {
    // The other branch may be running since an earlier tick; it is halted before this one is
    // ticked, so the two do not run side by side.
    haltChild(2);
    status = children_nodes_[1]->executeTick();
  } else if (condition == NodeStatus::FAILURE) {
    haltChild(1);
    status = children_nodes_[2]->executeTick();
  } else {
    ThrowIdleChild();
  }
  if (status == NodeStatus::RUNNING) {
    return NodeStatus::RUNNING;
  }
  haltChildren();
  return status;
}

}  // namespace BT
