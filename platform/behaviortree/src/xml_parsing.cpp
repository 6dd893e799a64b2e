#include "behaviortree_cpp_v3/xml_parsing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "xml_tree_loader.h"

namespace BT
{
namespace detail
{

namespace
{

const std::set<std::string> kTypeTags = {"Action", "Condition", "Control", "Decorator"};
const std::set<std::string> kSubtreeTags = {"SubTree", "SubTreePlus"};

std::string Where(const std::string & origin, int line)
{
  return origin.empty() ? "Error at line " + std::to_string(line) + ": " :
         "Error in " + origin + " at line " + std::to_string(line) + ": ";
}

// A leaf has no children, a decorator one, a control node at least one.
void CheckChildCount(const std::string & where, const std::string & id, NodeType type,
  size_t count)
{
  switch (type) {
    case NodeType::ACTION:
    case NodeType::CONDITION:
      if (count != 0) {
        throw RuntimeError(where, "the leaf node [", id, "] must have no children");
      }
      break;
    case NodeType::DECORATOR:
      if (count != 1) {
        throw RuntimeError(where, "the decorator [", id, "] must have exactly one child");
      }
      break;
    case NodeType::CONTROL:
      if (count == 0) {
        throw RuntimeError(where, "the control node [", id, "] must have at least one child");
      }
      break;
    default:
      break;
  }
}

// The node ID of an element: its tag, or its ID attribute for the generic tags.
std::string ElementId(const tinyxml2::XMLElement * element, const std::string & where)
{
  const std::string tag = element->Name();
  if (kTypeTags.count(tag) == 0 && kSubtreeTags.count(tag) == 0) {
    return tag;
  }
  const char * attribute = element->Attribute("ID");
  if (attribute == nullptr) {
    throw RuntimeError(where, "<", tag, "> needs the attribute [ID]");
  }
  return attribute;
}

// Checks one element and those below it against the node types given: known IDs and children
// counts. The tree a SubTree names may be defined in another text, so it is not looked up.
void VerifyElement(const std::string & origin, const tinyxml2::XMLElement * element,
  const std::unordered_map<std::string, NodeType> & registered_nodes)
{
  const std::string where = Where(origin, element->GetLineNum());
  const std::string id = ElementId(element, where);
  size_t children = 0;
  for (auto * child = element->FirstChildElement(); child != nullptr;
    child = child->NextSiblingElement())
  {
    children++;
  }
  if (kSubtreeTags.count(element->Name()) != 0) {
    CheckChildCount(where, id, NodeType::ACTION, children);
    return;
  }
  const auto known = registered_nodes.find(id);
  if (known == registered_nodes.end()) {
    throw RuntimeError(where, "-> Node not recognized: ", id);
  }
  CheckChildCount(where, id, known->second, children);
  for (auto * child = element->FirstChildElement(); child != nullptr;
    child = child->NextSiblingElement())
  {
    VerifyElement(origin, child, registered_nodes);
  }
}

}  // namespace

std::string ReadTreeFile(const std::string & path)
{
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw RuntimeError("Cannot open the behaviour tree file [", path, "]");
  }
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

namespace
{


class XmlTreeLoader
{
public:
  using Source = BehaviorTreeFactory::TreeSource;
  using Map = TreeMap;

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

  // Adds the trees of the text to `loaded`; `included` holds the files read so far, so a file
  // that two others include is read once.
  static void Load(const std::string & text, const std::string & origin, LoadedTrees & loaded,
    bool add_includes, std::set<std::string> & included, bool top)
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
    Map & trees = loaded.trees;
    std::vector<std::string> found;
    for (auto * element = root->FirstChildElement(); element != nullptr;
      element = element->NextSiblingElement())
    {
      const std::string tag = element->Name();
      if (tag == "TreeNodesModel") {
        continue;
      }
      if (tag == "include") {
        if (!add_includes) {
          continue;
        }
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
        std::error_code error;
        const auto canonical = std::filesystem::weakly_canonical(file, error);
        if (!included.insert(error ? file : canonical.string()).second) {
          continue;
        }
        Load(ReadTreeFile(file), file, loaded, true, included, false);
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
    if (!top) {
      return;
    }
    loaded.origin = origin;
    loaded.line = root->GetLineNum();
    if (const char * main = root->Attribute("main_tree_to_execute")) {
      loaded.named_main = main;
    }
    if (found.size() == 1) {
      loaded.only_tree = found.front();
    }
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
    const std::string where = Where(source.origin, element->GetLineNum());
    const std::string id = ElementId(element, where);
    const char * instance = element->Attribute("name");
    const std::string name = instance ? instance : id;

    if (kSubtreeTags.count(tag) != 0) {
      return BuildSubtree(source, element, tag, id, blackboard);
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
    CheckChildCount(where, manifest.registration_ID, manifest.type, children.size());

    NodeConfiguration config;
    config.blackboard = blackboard;
    for (auto * attribute = element->FirstAttribute(); attribute != nullptr;
      attribute = attribute->Next())
    {
      const std::string port = attribute->Name();
      // Every attribute but the node's own names a port, "_note" too.
      // 3.8.7 src/xml_parsing.cpp:523-529 (createNodeFromXML), then its "Possible typo?" check
      if (IsReservedPortname(port)) {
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

  TreeNode * BuildSubtree(const XmlTreeLoader::Source & source,
    const tinyxml2::XMLElement * element, const std::string & tag, const std::string & id,
    const Blackboard::Ptr & parent)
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
    const bool shared = tag == "SubTree" && element->BoolAttribute("__shared_blackboard", false);
    if (!shared) {
      blackboard = Blackboard::create(parent);
      tree_.blackboard_stack.push_back(blackboard);
      for (auto * attribute = element->FirstAttribute(); attribute != nullptr;
        attribute = attribute->Next())
      {
        const std::string port = attribute->Name();
        if (IsReservedPortname(port) || port == "__shared_blackboard" || port == "__autoremap") {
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
      // Only now: the literals above are the subtree's own entries, not written into the parent.
      if (tag == "SubTreePlus" && element->BoolAttribute("__autoremap", false)) {
        blackboard->enableAutoRemapping(true);
      }
    }
    // A SubTree node is known by its tree's ID, whatever name the file gives it.
    TreeNode::Ptr node = factory_.instantiateTreeNode(id, tag, NodeConfiguration());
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

}  // namespace

LoadedTrees ReadTrees(const std::string & text, const std::string & origin, bool add_includes)
{
  LoadedTrees loaded;
  std::set<std::string> included;
  if (!origin.empty()) {
    std::error_code error;
    const auto canonical = std::filesystem::weakly_canonical(origin, error);
    included.insert(error ? origin : canonical.string());
  }
  XmlTreeLoader::Load(text, origin, loaded, add_includes, included, true);
  return loaded;
}

std::string LoadedTrees::MainIn(const TreeMap & others) const
{
  if (!named_main.empty() && trees.count(named_main) == 0 && others.count(named_main) == 0) {
    throw RuntimeError(Where(origin, line), "the main tree [", named_main, "] is not defined");
  }
  return !named_main.empty() ? named_main : only_tree;
}

void VerifyTrees(const BehaviorTreeFactory & factory, const TreeMap & trees)
{
  std::unordered_map<std::string, NodeType> known;
  for (const auto & [id, manifest] : factory.manifests()) {
    known[id] = manifest.type;
  }
  for (const auto & entry : trees) {
    VerifyElement(entry.second->origin, entry.second->element, known);
  }
}

void KeepTrees(LoadedTrees loaded, TreeMap & target)
{
  loaded.MainIn(target);
  for (const auto & entry : loaded.trees) {
    if (target.count(entry.first) != 0) {
      throw RuntimeError(Where(entry.second->origin, entry.second->element->GetLineNum()),
              "the tree [", entry.first, "] is defined twice");
    }
  }
  target.insert(loaded.trees.begin(), loaded.trees.end());
}

Tree AssembleTree(const BehaviorTreeFactory & factory, const TreeMap & local,
  const TreeMap & registered, const std::string & tree_id, Blackboard::Ptr blackboard)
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

}  // namespace detail

// ---- XMLParser ----

struct XMLParser::Pimpl
{
  explicit Pimpl(const BehaviorTreeFactory & owner) : factory(owner) {}

  const BehaviorTreeFactory & factory;
  detail::TreeMap trees;
  // The main tree the first text loaded names, as the library takes it.
  bool loaded_any = false;
  std::string main_tree;

  // All of the text or none of it: its node IDs are checked before any tree is kept.
  void Load(const std::string & text, const std::string & origin, bool add_includes)
  {
    detail::LoadedTrees loaded = detail::ReadTrees(text, origin, add_includes);
    detail::VerifyTrees(factory, loaded.trees);
    const std::string named = loaded.named_main;
    detail::KeepTrees(std::move(loaded), trees);
    if (!loaded_any) {
      loaded_any = true;
      main_tree = named;
    }
  }
};

XMLParser::XMLParser(const BehaviorTreeFactory & factory) : _p(new Pimpl(factory)) {}

XMLParser::~XMLParser()
{
  delete _p;
}

void XMLParser::loadFromFile(const std::string & filename, bool add_includes)
{
  _p->Load(detail::ReadTreeFile(filename), filename, add_includes);
}

void XMLParser::loadFromText(const std::string & xml_text, bool add_includes)
{
  _p->Load(xml_text, "", add_includes);
}

std::vector<std::string> XMLParser::registeredBehaviorTrees() const
{
  std::vector<std::string> names;
  for (const auto & entry : _p->trees) {
    names.push_back(entry.first);
  }
  std::sort(names.begin(), names.end());
  return names;
}

Tree XMLParser::instantiateTree(const Blackboard::Ptr & root_blackboard,
  std::string main_tree_to_execute)
{
  if (main_tree_to_execute.empty()) {
    main_tree_to_execute = _p->main_tree;
  }
  if (main_tree_to_execute.empty() && _p->trees.size() == 1) {
    main_tree_to_execute = _p->trees.begin()->first;
  }
  if (main_tree_to_execute.empty()) {
    throw RuntimeError("[main_tree_to_execute] was not specified correctly");
  }
  if (_p->trees.count(main_tree_to_execute) == 0) {
    throw RuntimeError("the tree [", main_tree_to_execute, "] is not defined");
  }
  return detail::AssembleTree(_p->factory, _p->trees, {}, main_tree_to_execute, root_blackboard);
}

void XMLParser::clearInternalState()
{
  _p->trees.clear();
  _p->main_tree.clear();
  _p->loaded_any = false;
}

Tree buildTreeFromText(const BehaviorTreeFactory & factory, const std::string & text,
  const Blackboard::Ptr & blackboard)
{
  XMLParser parser(factory);
  parser.loadFromText(text);
  return parser.instantiateTree(blackboard);
}

Tree buildTreeFromFile(const BehaviorTreeFactory & factory, const std::string & filename,
  const Blackboard::Ptr & blackboard)
{
  XMLParser parser(factory);
  parser.loadFromFile(filename);
  return parser.instantiateTree(blackboard);
}

// ---- writeTreeNodesModelXML ----

std::string writeTreeNodesModelXML(const BehaviorTreeFactory & factory, bool include_builtin)
{
  tinyxml2::XMLDocument document;
  tinyxml2::XMLElement * root = document.NewElement("root");
  document.InsertFirstChild(root);
  tinyxml2::XMLElement * models = document.NewElement("TreeNodesModel");
  root->InsertEndChild(models);
  const std::map<std::string, TreeNodeManifest> ordered(
    factory.manifests().begin(), factory.manifests().end());
  for (const auto & [id, manifest] : ordered) {
    if (!include_builtin && factory.builtinNodes().count(id) != 0) {
      continue;
    }
    tinyxml2::XMLElement * model = document.NewElement(toStr(manifest.type).c_str());
    model->SetAttribute("ID", id.c_str());
    const std::map<std::string, PortInfo> ports(manifest.ports.begin(), manifest.ports.end());
    for (const auto & [name, info] : ports) {
      const char * kind = info.direction() == PortDirection::INPUT ? "input_port" :
        info.direction() == PortDirection::OUTPUT ? "output_port" : "inout_port";
      tinyxml2::XMLElement * port = document.NewElement(kind);
      port->SetAttribute("name", name.c_str());
      if (info.type() != nullptr) {
        port->SetAttribute("type", demangle(*info.type()).c_str());
      }
      if (info.hasDefaultValue()) {
        port->SetAttribute("default", info.defaultValue().c_str());
      }
      if (!info.description().empty()) {
        port->SetText(info.description().c_str());
      }
      model->InsertEndChild(port);
    }
    models->InsertEndChild(model);
  }
  tinyxml2::XMLPrinter printer;
  document.Print(&printer);
  return std::string(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
}

// ---- VerifyXML ----

void VerifyXML(const std::string & xml_text,
  const std::unordered_map<std::string, NodeType> & registered_nodes)
{
  const detail::LoadedTrees loaded = detail::ReadTrees(xml_text, "", false);
  for (const auto & entry : loaded.trees) {
    detail::VerifyElement(entry.second->origin, entry.second->element, registered_nodes);
  }
}

}  // namespace BT
