#ifndef BEHAVIORTREE_CPP_V3_BT_FACTORY_H
#define BEHAVIORTREE_CPP_V3_BT_FACTORY_H

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "behaviortree_cpp_v3/behavior_tree.h"

// Opens the function that registers the nodes of a node file, for a build that links the file in
// and calls BT_RegisterNodesFromPlugin(factory) itself. Loading plugins is not offered.
#ifdef BT_PLUGIN_EXPORT
#error "BT_PLUGIN_EXPORT: this BehaviorTree v3 stand-in does not load node plugins"
#endif
#define BT_REGISTER_NODES(factory) \
  static void BT_RegisterNodesFromPlugin(BT::BehaviorTreeFactory & factory)

namespace BT
{

// Makes a node of a registered ID from its instance name and configuration.
using NodeBuilder =
  std::function<std::unique_ptr<TreeNode>(const std::string &, const NodeConfiguration &)>;

template <typename T, typename... ExtraArgs>
inline NodeBuilder CreateBuilder(ExtraArgs... args)
{
  return [args...](const std::string & name, const NodeConfiguration & config) {
           if constexpr (std::is_constructible<T, const std::string &,
             const NodeConfiguration &, ExtraArgs...>::value)
           {
             return std::unique_ptr<TreeNode>(new T(name, config, args...));
           } else {
             static_assert(sizeof...(ExtraArgs) == 0 || std::is_constructible<
               T, const std::string &, const NodeConfiguration &, ExtraArgs...>::value,
               "the node cannot be constructed from (name, config, args...)");
             return std::unique_ptr<TreeNode>(new T(name));
           }
         };
}

template <typename T>
inline TreeNodeManifest CreateManifest(const std::string & ID, PortsList ports = getProvidedPorts<T>())
{
  NodeType type = NodeType::UNDEFINED;
  if constexpr (std::is_base_of<ActionNodeBase, T>::value) {
    type = NodeType::ACTION;
  } else if constexpr (std::is_base_of<ConditionNode, T>::value) {
    type = NodeType::CONDITION;
  } else if constexpr (std::is_base_of<SubtreeNode, T>::value ||
    std::is_base_of<SubtreePlusNode, T>::value)
  {
    type = NodeType::SUBTREE;
  } else if constexpr (std::is_base_of<DecoratorNode, T>::value) {
    type = NodeType::DECORATOR;
  } else if constexpr (std::is_base_of<ControlNode, T>::value) {
    type = NodeType::CONTROL;
  }
  return {type, ID, std::move(ports)};
}

// A tree made by the factory. It owns its nodes and blackboards; destroying it halts it.
class Tree
{
public:
  std::vector<TreeNode::Ptr> nodes;
  std::vector<Blackboard::Ptr> blackboard_stack;
  std::unordered_map<std::string, TreeNodeManifest> manifests;

  Tree() = default;
  Tree(const Tree &) = delete;
  Tree & operator=(const Tree &) = delete;
  Tree(Tree && other);
  Tree & operator=(Tree && other);
  ~Tree();

  void initialize();
  void haltTree();
  TreeNode * rootNode() const;

  // Ticks the root once. A root that finished (SUCCESS or FAILURE) is set back to IDLE, so the
  // next tick starts it anew; a RUNNING root continues at the next tick.
  NodeStatus tickRoot();
  // Ticks until the root no longer answers RUNNING, sleeping between ticks until a node signals
  // a change or the time passes.
  NodeStatus tickRootWhileRunning(
    std::chrono::milliseconds sleep_time = std::chrono::milliseconds(10));
  // Sleeps until the time passes or a node of the tree signals a change.
  void sleep(std::chrono::system_clock::duration timeout);

  Blackboard::Ptr rootBlackboard();

private:
  std::shared_ptr<WakeUpSignal> wake_up_;
};

namespace detail
{
struct LoadedTrees;
}

// Knows the node types by ID and builds trees of them from XML.
class BehaviorTreeFactory
{
public:
  BehaviorTreeFactory();
  BehaviorTreeFactory(const BehaviorTreeFactory &) = delete;
  BehaviorTreeFactory & operator=(const BehaviorTreeFactory &) = delete;

  // Throws BehaviorTreeException when the ID is registered already.
  void registerBuilder(const TreeNodeManifest & manifest, const NodeBuilder & builder);

  template <typename T>
  void registerBuilder(const std::string & ID, const NodeBuilder & builder)
  {
    registerBuilder(CreateManifest<T>(ID), builder);
  }

  // Ports given by the program instead of T::providedPorts().
  template <typename T>
  void registerNodeType(const std::string & ID, PortsList ports)
  {
    CheckNodeType<T>();
    static_assert(std::is_constructible<T, const std::string &>::value ||
      std::is_constructible<T, const std::string &, const NodeConfiguration &>::value,
      "[registerNode]: the node needs a constructor (const std::string&) or "
      "(const std::string&, const NodeConfiguration&)");
    registerBuilder(CreateManifest<T>(ID, std::move(ports)), CreateBuilder<T>());
  }

  // Our own addition: arguments after the ID are passed to T's constructor after the
  // configuration (v3 programs write a builder for that).
  template <typename T, typename... ExtraArgs>
  void registerNodeType(const std::string & ID, ExtraArgs... args)
  {
    CheckNodeType<T>();
    constexpr bool default_constructable = std::is_constructible<T, const std::string &>::value;
    constexpr bool param_constructable =
      std::is_constructible<T, const std::string &, const NodeConfiguration &,
        ExtraArgs...>::value;
    static_assert(default_constructable || param_constructable,
      "[registerNode]: the node needs a constructor (const std::string&) or "
      "(const std::string&, const NodeConfiguration&)");
    static_assert(!(param_constructable && sizeof...(ExtraArgs) == 0 &&
      !has_static_method_providedPorts<T>::value),
      "[registerNode]: a node constructed with a NodeConfiguration must have a static "
      "method 'PortsList providedPorts()'");
    registerBuilder(CreateManifest<T>(ID), CreateBuilder<T>(args...));
  }

  void registerSimpleAction(const std::string & ID,
    const SimpleActionNode::TickFunctor & tick_functor, PortsList ports = {});
  void registerSimpleCondition(const std::string & ID,
    const SimpleConditionNode::TickFunctor & tick_functor, PortsList ports = {});
  void registerSimpleDecorator(const std::string & ID,
    const SimpleDecoratorNode::TickFunctor & tick_functor, PortsList ports = {});

  bool unregisterBuilder(const std::string & ID);

  std::unique_ptr<TreeNode> instantiateTreeNode(
    const std::string & name, const std::string & ID, const NodeConfiguration & config) const;

  const std::unordered_map<std::string, NodeBuilder> & builders() const;
  const std::unordered_map<std::string, TreeNodeManifest> & manifests() const;
  const std::set<std::string> & builtinNodes() const;

  // Keeps the trees of an XML text or file for createTree(), all of them or none: node IDs that
  // are not registered, wrong children counts and IDs defined twice raise RuntimeError.
  void registerBehaviorTreeFromText(const std::string & xml_text);
  void registerBehaviorTreeFromFile(const std::string & filename);
  std::vector<std::string> registeredBehaviorTrees() const;
  void clearRegisteredBehaviorTrees();

  // Builds the main tree of the text or file. Malformed XML, an unknown node ID, a port the node
  // does not have or a wrong number of children raise RuntimeError naming the line.
  Tree createTreeFromText(const std::string & text,
    Blackboard::Ptr blackboard = Blackboard::create());
  Tree createTreeFromFile(const std::string & file_path,
    Blackboard::Ptr blackboard = Blackboard::create());
  Tree createTree(const std::string & tree_name,
    Blackboard::Ptr blackboard = Blackboard::create());

  // A parsed <BehaviorTree> element (internal to the loader).
  struct TreeSource;

private:
  void RegisterTrees(detail::LoadedTrees loaded);
  Tree CreateMainTree(
    const detail::LoadedTrees & loaded, const std::string & origin, Blackboard::Ptr blackboard);

  template <typename T>
  static constexpr void CheckNodeType()
  {
    static_assert(std::is_base_of<ActionNodeBase, T>::value ||
      std::is_base_of<ControlNode, T>::value || std::is_base_of<DecoratorNode, T>::value ||
      std::is_base_of<ConditionNode, T>::value,
      "[registerNode]: accepts only classes that inherit from ActionNodeBase, ControlNode, "
      "DecoratorNode or ConditionNode");
    static_assert(!std::is_abstract<T>::value, "[registerNode]: the class is abstract");
  }

  std::unordered_map<std::string, NodeBuilder> builders_;
  std::unordered_map<std::string, TreeNodeManifest> manifests_;
  std::set<std::string> builtin_IDs_;
  // Registered trees by ID.
  std::shared_ptr<std::unordered_map<std::string, std::shared_ptr<TreeSource>>> trees_;
  std::string main_tree_;
};

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_BT_FACTORY_H
