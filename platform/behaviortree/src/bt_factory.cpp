#include "behaviortree_cpp_v3/bt_factory.h"

#include <algorithm>

#include "xml_tree_loader.h"

namespace BT
{

// ---- factory ----

BehaviorTreeFactory::BehaviorTreeFactory()
: trees_(std::make_shared<std::unordered_map<std::string, std::shared_ptr<TreeSource>>>())
{
  registerBuilder(CreateManifest<FallbackNode>("Fallback"), CreateBuilder<FallbackNode>());
  registerBuilder(CreateManifest<SequenceNode>("Sequence"), CreateBuilder<SequenceNode>());
  registerBuilder(CreateManifest<SequenceStarNode>("SequenceStar"), CreateBuilder<SequenceStarNode>());
  registerBuilder(CreateManifest<ParallelNode>("Parallel"), CreateBuilder<ParallelNode>());
  registerBuilder(CreateManifest<ReactiveSequence>("ReactiveSequence"), CreateBuilder<ReactiveSequence>());
  registerBuilder(CreateManifest<ReactiveFallback>("ReactiveFallback"), CreateBuilder<ReactiveFallback>());
  registerBuilder(CreateManifest<IfThenElseNode>("IfThenElse"), CreateBuilder<IfThenElseNode>());
  registerBuilder(CreateManifest<WhileDoElseNode>("WhileDoElse"), CreateBuilder<WhileDoElseNode>());

  registerBuilder(CreateManifest<InverterNode>("Inverter"), CreateBuilder<InverterNode>());
  registerBuilder(CreateManifest<RetryNode>("RetryUntilSuccessful"), CreateBuilder<RetryNode>());
  registerBuilder(CreateManifest<KeepRunningUntilFailureNode>("KeepRunningUntilFailure"), CreateBuilder<KeepRunningUntilFailureNode>());
  registerBuilder(CreateManifest<RepeatNode>("Repeat"), CreateBuilder<RepeatNode>());
  registerBuilder(CreateManifest<TimeoutNode<>>("Timeout"), CreateBuilder<TimeoutNode<>>());
  registerBuilder(CreateManifest<DelayNode>("Delay"), CreateBuilder<DelayNode>());
  registerBuilder(CreateManifest<ForceSuccessNode>("ForceSuccess"), CreateBuilder<ForceSuccessNode>());
  registerBuilder(CreateManifest<ForceFailureNode>("ForceFailure"), CreateBuilder<ForceFailureNode>());

  registerBuilder(CreateManifest<BlackboardPreconditionNode<int>>("BlackboardCheckInt"), CreateBuilder<BlackboardPreconditionNode<int>>());
  registerBuilder(CreateManifest<BlackboardPreconditionNode<double>>("BlackboardCheckDouble"), CreateBuilder<BlackboardPreconditionNode<double>>());
  registerBuilder(CreateManifest<BlackboardPreconditionNode<std::string>>("BlackboardCheckString"), CreateBuilder<BlackboardPreconditionNode<std::string>>());
  registerBuilder(CreateManifest<BlackboardPreconditionNode<bool>>("BlackboardCheckBool"), CreateBuilder<BlackboardPreconditionNode<bool>>());

  registerBuilder(CreateManifest<AlwaysSuccessNode>("AlwaysSuccess"), CreateBuilder<AlwaysSuccessNode>());
  registerBuilder(CreateManifest<AlwaysFailureNode>("AlwaysFailure"), CreateBuilder<AlwaysFailureNode>());
  registerBuilder(CreateManifest<SetBlackboard>("SetBlackboard"), CreateBuilder<SetBlackboard>());

  registerBuilder(CreateManifest<SubtreeNode>("SubTree"), CreateBuilder<SubtreeNode>());
  registerBuilder(CreateManifest<SubtreePlusNode>("SubTreePlus"), CreateBuilder<SubtreePlusNode>());

  registerBuilder(CreateManifest<SwitchNode<2>>("Switch2"), CreateBuilder<SwitchNode<2>>());
  registerBuilder(CreateManifest<SwitchNode<3>>("Switch3"), CreateBuilder<SwitchNode<3>>());
  registerBuilder(CreateManifest<SwitchNode<4>>("Switch4"), CreateBuilder<SwitchNode<4>>());
  registerBuilder(CreateManifest<SwitchNode<5>>("Switch5"), CreateBuilder<SwitchNode<5>>());
  registerBuilder(CreateManifest<SwitchNode<6>>("Switch6"), CreateBuilder<SwitchNode<6>>());

  for (const auto & manifest : manifests_) {
    builtin_IDs_.insert(manifest.first);
  }
}

void BehaviorTreeFactory::registerBuilder(
  const TreeNodeManifest & manifest, const NodeBuilder & builder)
{
  if (builders_.count(manifest.registration_ID) != 0) {
    throw BehaviorTreeException("ID [", manifest.registration_ID, "] already registered");
  }
  builders_.emplace(manifest.registration_ID, builder);
  manifests_.emplace(manifest.registration_ID, manifest);
}

void BehaviorTreeFactory::registerSimpleAction(const std::string & ID,
  const SimpleActionNode::TickFunctor & tick_functor, PortsList ports)
{
  registerBuilder({NodeType::ACTION, ID, std::move(ports)},
    [tick_functor](const std::string & name, const NodeConfiguration & config) {
      return std::make_unique<SimpleActionNode>(name, tick_functor, config);
    });
}

void BehaviorTreeFactory::registerSimpleCondition(const std::string & ID,
  const SimpleConditionNode::TickFunctor & tick_functor, PortsList ports)
{
  registerBuilder({NodeType::CONDITION, ID, std::move(ports)},
    [tick_functor](const std::string & name, const NodeConfiguration & config) {
      return std::make_unique<SimpleConditionNode>(name, tick_functor, config);
    });
}

void BehaviorTreeFactory::registerSimpleDecorator(const std::string & ID,
  const SimpleDecoratorNode::TickFunctor & tick_functor, PortsList ports)
{
  registerBuilder({NodeType::DECORATOR, ID, std::move(ports)},
    [tick_functor](const std::string & name, const NodeConfiguration & config) {
      return std::make_unique<SimpleDecoratorNode>(name, tick_functor, config);
    });
}

bool BehaviorTreeFactory::unregisterBuilder(const std::string & ID)
{
  if (builtin_IDs_.count(ID) != 0) {
    throw LogicError("You can not remove the builtin registration ID [", ID, "]");
  }
  manifests_.erase(ID);
  return builders_.erase(ID) != 0;
}

std::unique_ptr<TreeNode> BehaviorTreeFactory::instantiateTreeNode(
  const std::string & name, const std::string & ID, const NodeConfiguration & config) const
{
  const auto it = builders_.find(ID);
  if (it == builders_.end()) {
    throw RuntimeError("BehaviorTreeFactory: ID [", ID, "] not registered");
  }
  std::unique_ptr<TreeNode> node = it->second(name, config);
  if (!node) {
    throw RuntimeError("BehaviorTreeFactory: the builder of [", ID, "] made no node");
  }
  node->setRegistrationID(ID);
  return node;
}

const std::unordered_map<std::string, NodeBuilder> & BehaviorTreeFactory::builders() const
{
  return builders_;
}

const std::unordered_map<std::string, TreeNodeManifest> & BehaviorTreeFactory::manifests() const
{
  return manifests_;
}

const std::set<std::string> & BehaviorTreeFactory::builtinNodes() const {return builtin_IDs_;}

void BehaviorTreeFactory::registerBehaviorTreeFromText(const std::string & xml_text)
{
  RegisterTrees(detail::ReadTrees(xml_text, ""));
}

void BehaviorTreeFactory::registerBehaviorTreeFromFile(const std::string & filename)
{
  RegisterTrees(detail::ReadTrees(detail::ReadTreeFile(filename), filename));
}

void BehaviorTreeFactory::RegisterTrees(detail::LoadedTrees loaded)
{
  detail::VerifyTrees(*this, loaded.trees);
  const std::string main = loaded.MainIn(*trees_);
  detail::KeepTrees(std::move(loaded), *trees_);
  if (!main.empty()) {
    main_tree_ = main;
  }
}

std::vector<std::string> BehaviorTreeFactory::registeredBehaviorTrees() const
{
  std::vector<std::string> names;
  for (const auto & entry : *trees_) {
    names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void BehaviorTreeFactory::clearRegisteredBehaviorTrees()
{
  trees_->clear();
  main_tree_.clear();
}

Tree BehaviorTreeFactory::createTreeFromText(const std::string & text, Blackboard::Ptr blackboard)
{
  return CreateMainTree(detail::ReadTrees(text, ""), "", std::move(blackboard));
}

Tree BehaviorTreeFactory::createTreeFromFile(const std::string & file_path,
  Blackboard::Ptr blackboard)
{
  return CreateMainTree(detail::ReadTrees(detail::ReadTreeFile(file_path), file_path), file_path,
           std::move(blackboard));
}

Tree BehaviorTreeFactory::CreateMainTree(
  const detail::LoadedTrees & loaded, const std::string & origin, Blackboard::Ptr blackboard)
{
  detail::VerifyTrees(*this, loaded.trees);
  const std::string main = loaded.MainIn(*trees_);
  if (main.empty()) {
    throw RuntimeError(origin.empty() ? std::string() : "Error in " + origin + ": ",
            "[main_tree_to_execute] was not specified correctly");
  }
  return detail::AssembleTree(*this, loaded.trees, *trees_, main, std::move(blackboard));
}

Tree BehaviorTreeFactory::createTree(const std::string & tree_name, Blackboard::Ptr blackboard)
{
  if (trees_->count(tree_name) == 0) {
    throw RuntimeError("the tree [", tree_name, "] is not registered");
  }
  return detail::AssembleTree(*this, {}, *trees_, tree_name, std::move(blackboard));
}

// ---- Tree ----

Tree::Tree(Tree && other)
: nodes(std::move(other.nodes)), blackboard_stack(std::move(other.blackboard_stack)),
  manifests(std::move(other.manifests)), wake_up_(std::move(other.wake_up_))
{
  other.nodes.clear();
}

Tree & Tree::operator=(Tree && other)
{
  if (this != &other) {
    haltTree();
    nodes = std::move(other.nodes);
    blackboard_stack = std::move(other.blackboard_stack);
    manifests = std::move(other.manifests);
    wake_up_ = std::move(other.wake_up_);
    other.nodes.clear();
  }
  return *this;
}

Tree::~Tree()
{
  haltTree();
}

void Tree::initialize()
{
  wake_up_ = std::make_shared<WakeUpSignal>();
  for (auto & node : nodes) {
    node->setWakeUpInstance(wake_up_);
  }
}

void Tree::haltTree()
{
  TreeNode * root = rootNode();
  if (root == nullptr) {
    return;
  }
  root->halt();
  root->setStatus(NodeStatus::IDLE);
  applyRecursiveVisitor(root, [](TreeNode * node) {
      node->halt();
      node->setStatus(NodeStatus::IDLE);
    });
}

TreeNode * Tree::rootNode() const
{
  return nodes.empty() ? nullptr : nodes.front().get();
}

NodeStatus Tree::tickRoot()
{
  if (!wake_up_) {
    initialize();
  }
  TreeNode * root = rootNode();
  if (root == nullptr) {
    throw RuntimeError("Empty Tree");
  }
  const NodeStatus status = root->executeTick();
  if (status == NodeStatus::SUCCESS || status == NodeStatus::FAILURE) {
    root->setStatus(NodeStatus::IDLE);
  }
  return status;
}

NodeStatus Tree::tickRootWhileRunning(std::chrono::milliseconds sleep_time)
{
  NodeStatus status = tickRoot();
  while (status == NodeStatus::RUNNING) {
    sleep(sleep_time);
    status = tickRoot();
  }
  return status;
}

void Tree::sleep(std::chrono::system_clock::duration timeout)
{
  if (!wake_up_) {
    initialize();
  }
  wake_up_->waitFor(timeout);
}

Blackboard::Ptr Tree::rootBlackboard()
{
  return blackboard_stack.empty() ? nullptr : blackboard_stack.front();
}

}  // namespace BT
