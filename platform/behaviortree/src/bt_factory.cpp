#include "behaviortree_cpp_v3/bt_factory.h"

#include <tinyxml2.h>

#include <fstream>
#include <sstream>

namespace BT
{

// One <BehaviorTree> element, with the document that owns it.
struct BehaviorTreeFactory::TreeSource
{
  std::shared_ptr<tinyxml2::XMLDocument> document;
  const tinyxml2::XMLElement * element = nullptr;
  std::string origin;
};

namespace
{

const std::set<std::string> kTypeTags = {"Action", "Condition", "Control", "Decorator"};
const std::set<std::string> kSubtreeTags = {"SubTree", "SubTreePlus"};

std::string Where(const std::string & origin, int line)
{
  return origin.empty() ? "Error at line " + std::to_string(line) + ": " :
         "Error in " + origin + " at line " + std::to_string(line) + ": ";
}

std::string ReadFile(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw RuntimeError("Cannot open the behaviour tree file [", path, "]");
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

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

// ---- XML ----

namespace
{

class XmlTreeLoader
{
public:
  using Source = BehaviorTreeFactory::TreeSource;
  using Map = std::unordered_map<std::string, std::shared_ptr<Source>>;

  // A tree without an ID is known by the first free "BehaviorTree_<n>".
  static std::string AnonymousId(const Map & trees)
  {
    for (size_t n = 0;; n++) {
      std::string id = "BehaviorTree_" + std::to_string(n);
      if (trees.count(id) == 0) {
        return id;
      }
    }
  }

  static std::string Load(const std::string & text, const std::string & origin, Map & trees)
  {
    auto document = std::make_shared<tinyxml2::XMLDocument>();
    if (document->Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
      throw RuntimeError(Where(origin, document->ErrorLineNum()), "malformed XML: ",
              document->ErrorStr());
    }
    const tinyxml2::XMLElement * root = document->RootElement();
    if (root == nullptr || std::string(root->Name()) != "root") {
      throw RuntimeError(Where(origin, root ? root->GetLineNum() : 1),
              "the XML must have a root node called <root>");
    }
    std::vector<std::string> found;
    for (auto * element = root->FirstChildElement(); element != nullptr;
      element = element->NextSiblingElement())
    {
      const std::string tag = element->Name();
      if (tag == "TreeNodesModel") {
        continue;
      }
      if (tag == "include") {
        const char * path = element->Attribute("path");
        if (path == nullptr) {
          throw RuntimeError(Where(origin, element->GetLineNum()),
                  "<include> needs the attribute [path]");
        }
        std::string file = path;
        const auto slash = origin.rfind('/');
        if (!file.empty() && file.front() != '/' && slash != std::string::npos) {
          file = origin.substr(0, slash + 1) + file;
        }
        Load(ReadFile(file), file, trees);
        continue;
      }
      if (tag != "BehaviorTree") {
        throw RuntimeError(Where(origin, element->GetLineNum()), "unexpected element <", tag,
                "> under <root>");
      }
      const char * id = element->Attribute("ID");
      const std::string tree_id = id ? std::string(id) : AnonymousId(trees);
      if (trees.count(tree_id) != 0) {
        throw RuntimeError(Where(origin, element->GetLineNum()), "the tree [", tree_id,
                "] is defined twice");
      }
      int children = 0;
      for (auto * child = element->FirstChildElement(); child != nullptr;
        child = child->NextSiblingElement())
      {
        children++;
      }
      if (children != 1) {
        throw RuntimeError(Where(origin, element->GetLineNum()), "the tree [", tree_id,
                "] must have exactly one root node");
      }
      auto source = std::make_shared<Source>();
      source->document = document;
      source->element = element->FirstChildElement();
      source->origin = origin;
      trees.emplace(tree_id, source);
      found.push_back(tree_id);
    }
    if (const char * main = root->Attribute("main_tree_to_execute")) {
      if (trees.count(main) == 0) {
        throw RuntimeError(Where(origin, root->GetLineNum()), "the main tree [", main,
                "] is not defined");
      }
      return main;
    }
    return found.size() == 1 ? found.front() : std::string();
  }
};

// Builds the nodes of one tree into a Tree, following SubTree references.
class TreeAssembler
{
public:
  TreeAssembler(const BehaviorTreeFactory & factory, const XmlTreeLoader::Map & local,
    const XmlTreeLoader::Map & registered, Tree & tree)
  : factory_(factory), local_(local), registered_(registered), tree_(tree) {}

  TreeNode * BuildTree(const std::string & tree_id, const Blackboard::Ptr & blackboard)
  {
    const auto source = Find(tree_id);
    if (!source) {
      throw RuntimeError("the tree [", tree_id, "] is not defined");
    }
    return BuildNode(*source, source->element, blackboard);
  }

private:
  std::shared_ptr<XmlTreeLoader::Source> Find(const std::string & tree_id) const
  {
    auto it = local_.find(tree_id);
    if (it != local_.end()) {
      return it->second;
    }
    it = registered_.find(tree_id);
    return it != registered_.end() ? it->second : nullptr;
  }

  TreeNode * BuildNode(const XmlTreeLoader::Source & source,
    const tinyxml2::XMLElement * element, const Blackboard::Ptr & blackboard)
  {
    const std::string tag = element->Name();
    const int line = element->GetLineNum();
    const std::string where = Where(source.origin, line);
    std::string id = tag;
    if (kTypeTags.count(tag) != 0 || kSubtreeTags.count(tag) != 0) {
      const char * attribute = element->Attribute("ID");
      if (attribute == nullptr) {
        throw RuntimeError(where, "<", tag, "> needs the attribute [ID]");
      }
      id = attribute;
    }
    const char * instance = element->Attribute("name");
    const std::string name = instance ? instance : id;

    if (kSubtreeTags.count(tag) != 0) {
      return BuildSubtree(source, element, tag, id, name, blackboard);
    }

    const auto manifest_it = factory_.manifests().find(id);
    if (manifest_it == factory_.manifests().end()) {
      throw RuntimeError(where, "-> Node not recognized: ", id);
    }
    const TreeNodeManifest & manifest = manifest_it->second;

    std::vector<const tinyxml2::XMLElement *> children;
    for (auto * child = element->FirstChildElement(); child != nullptr;
      child = child->NextSiblingElement())
    {
      children.push_back(child);
    }
    CheckChildren(where, manifest, children.size());

    NodeConfiguration config;
    config.blackboard = blackboard;
    for (auto * attribute = element->FirstAttribute(); attribute != nullptr;
      attribute = attribute->Next())
    {
      const std::string port = attribute->Name();
      if (port == "ID" || port == "name") {
        continue;
      }
      const auto port_it = manifest.ports.find(port);
      if (port_it == manifest.ports.end()) {
        throw RuntimeError(where, "a port with name [", port, "] is found in the XML, but the "
                "node [", id, "] does not provide it");
      }
      const std::string value = attribute->Value();
      const PortInfo & info = port_it->second;
      const auto key = TreeNode::getRemappedKey(port, value);
      if (key && info.type() != nullptr) {
        try {
          blackboard->setPortInfo(std::string(key.value()), info);
        } catch (const std::exception & error) {
          throw RuntimeError(where, error.what());
        }
      }
      if (info.direction() != PortDirection::OUTPUT) {
        config.input_ports[port] = value;
      }
      if (info.direction() != PortDirection::INPUT) {
        config.output_ports[port] = value;
      }
    }
    for (const auto & [port, info] : manifest.ports) {
      if (info.hasDefaultValue() && info.direction() != PortDirection::OUTPUT &&
        config.input_ports.count(port) == 0)
      {
        config.input_ports[port] = info.defaultValue();
      }
    }

    TreeNode::Ptr node;
    try {
      node = factory_.instantiateTreeNode(name, id, config);
    } catch (const BehaviorTreeException &) {
      throw;
    } catch (const std::exception & error) {
      throw RuntimeError(where, "the node [", id, "] could not be made: ", error.what());
    }
    tree_.nodes.push_back(node);
    if (auto * control = dynamic_cast<ControlNode *>(node.get())) {
      for (const auto * child : children) {
        control->addChild(BuildNode(source, child, blackboard));
      }
    } else if (auto * decorator = dynamic_cast<DecoratorNode *>(node.get())) {
      decorator->setChild(BuildNode(source, children.front(), blackboard));
    }
    return node.get();
  }

  static void CheckChildren(const std::string & where, const TreeNodeManifest & manifest,
    size_t count)
  {
    switch (manifest.type) {
      case NodeType::ACTION:
      case NodeType::CONDITION:
        if (count != 0) {
          throw RuntimeError(where, "the leaf node [", manifest.registration_ID,
                  "] must have no children");
        }
        break;
      case NodeType::DECORATOR:
        if (count != 1) {
          throw RuntimeError(where, "the decorator [", manifest.registration_ID,
                  "] must have exactly one child");
        }
        break;
      case NodeType::CONTROL:
        if (count == 0) {
          throw RuntimeError(where, "the control node [", manifest.registration_ID,
                  "] must have at least one child");
        }
        break;
      default:
        break;
    }
  }

  TreeNode * BuildSubtree(const XmlTreeLoader::Source & source,
    const tinyxml2::XMLElement * element, const std::string & tag, const std::string & id,
    const std::string & name, const Blackboard::Ptr & parent)
  {
    const std::string where = Where(source.origin, element->GetLineNum());
    if (element->FirstChildElement() != nullptr) {
      throw RuntimeError(where, "<", tag, "> must have no children");
    }
    if (!Find(id)) {
      throw RuntimeError(where, "the subtree [", id, "] is not defined");
    }
    for (const auto & open : open_subtrees_) {
      if (open == id) {
        throw RuntimeError(where, "the subtree [", id, "] includes itself");
      }
    }
    Blackboard::Ptr blackboard = parent;
    const bool shared = element->BoolAttribute("__shared_blackboard", false);
    if (!shared) {
      blackboard = Blackboard::create(parent);
      tree_.blackboard_stack.push_back(blackboard);
      if (tag == "SubTreePlus" && element->BoolAttribute("__autoremap", false)) {
        blackboard->enableAutoRemapping(true);
      }
      for (auto * attribute = element->FirstAttribute(); attribute != nullptr;
        attribute = attribute->Next())
      {
        const std::string port = attribute->Name();
        if (port == "ID" || port == "name" || port == "__shared_blackboard" ||
          port == "__autoremap")
        {
          continue;
        }
        // SubTree: every value names the parent's entry, "{key}", "=" or plain "key".
        // SubTreePlus: "{key}" and "=" name the parent's entry, any other text is a value.
        const std::string value = attribute->Value();
        const auto key = TreeNode::getRemappedKey(port, value);
        if (key) {
          blackboard->addSubtreeRemapping(port, key.value());
        } else if (tag == "SubTree") {
          blackboard->addSubtreeRemapping(port, value);
        } else {
          blackboard->set(port, value);
        }
      }
    }
    TreeNode::Ptr node = factory_.instantiateTreeNode(name, tag, NodeConfiguration());
    tree_.nodes.push_back(node);
    open_subtrees_.push_back(id);
    static_cast<DecoratorNode *>(node.get())->setChild(BuildTree(id, blackboard));
    open_subtrees_.pop_back();
    return node.get();
  }

  const BehaviorTreeFactory & factory_;
  const XmlTreeLoader::Map & local_;
  const XmlTreeLoader::Map & registered_;
  Tree & tree_;
  std::vector<std::string> open_subtrees_;
};

Tree AssembleTree(const BehaviorTreeFactory & factory, const XmlTreeLoader::Map & local,
  const XmlTreeLoader::Map & registered, const std::string & tree_id, Blackboard::Ptr blackboard)
{
  if (!blackboard) {
    blackboard = Blackboard::create();
  }
  Tree tree;
  tree.blackboard_stack.push_back(blackboard);
  TreeAssembler(factory, local, registered, tree).BuildTree(tree_id, blackboard);
  tree.manifests = factory.manifests();
  tree.initialize();
  return tree;
}

}  // namespace

void BehaviorTreeFactory::registerBehaviorTreeFromText(const std::string & xml_text)
{
  const std::string main = XmlTreeLoader::Load(xml_text, "", *trees_);
  if (!main.empty()) {
    main_tree_ = main;
  }
}

void BehaviorTreeFactory::registerBehaviorTreeFromFile(const std::string & filename)
{
  const std::string main = XmlTreeLoader::Load(ReadFile(filename), filename, *trees_);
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
  return names;
}

void BehaviorTreeFactory::clearRegisteredBehaviorTrees()
{
  trees_->clear();
  main_tree_.clear();
}

Tree BehaviorTreeFactory::createTreeFromText(const std::string & text, Blackboard::Ptr blackboard)
{
  XmlTreeLoader::Map local;
  const std::string main = XmlTreeLoader::Load(text, "", local);
  if (main.empty()) {
    throw RuntimeError("[main_tree_to_execute] was not specified correctly");
  }
  return AssembleTree(*this, local, *trees_, main, std::move(blackboard));
}

Tree BehaviorTreeFactory::createTreeFromFile(const std::string & file_path,
  Blackboard::Ptr blackboard)
{
  XmlTreeLoader::Map local;
  const std::string main = XmlTreeLoader::Load(ReadFile(file_path), file_path, local);
  if (main.empty()) {
    throw RuntimeError("Error in ", file_path, ": [main_tree_to_execute] was not specified "
            "correctly");
  }
  return AssembleTree(*this, local, *trees_, main, std::move(blackboard));
}

Tree BehaviorTreeFactory::createTree(const std::string & tree_name, Blackboard::Ptr blackboard)
{
  if (trees_->count(tree_name) == 0) {
    throw RuntimeError("the tree [", tree_name, "] is not registered");
  }
  return AssembleTree(*this, {}, *trees_, tree_name, std::move(blackboard));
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
