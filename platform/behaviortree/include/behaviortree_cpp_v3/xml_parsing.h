#ifndef BEHAVIORTREE_CPP_V3_XML_PARSING_H
#define BEHAVIORTREE_CPP_V3_XML_PARSING_H

#include <string>
#include <unordered_map>
#include <vector>

#include "behaviortree_cpp_v3/bt_factory.h"
#include "behaviortree_cpp_v3/bt_parser.h"

namespace BT
{

// Reads trees from XML and builds them with the node types of a factory. The trees it knows are
// its own: the ones loaded into it, not those registered in the factory.
class XMLParser : public Parser
{
public:
  explicit XMLParser(const BehaviorTreeFactory & factory);
  ~XMLParser() override;
  XMLParser(const XMLParser & other) = delete;
  XMLParser & operator=(const XMLParser & other) = delete;

  void loadFromFile(const std::string & filename, bool add_includes = true) override;
  void loadFromText(const std::string & xml_text, bool add_includes = true) override;
  // The IDs of the trees loaded so far, in name order.
  std::vector<std::string> registeredBehaviorTrees() const override;
  // Builds the named tree; without a name, the main tree the XML named, or its only tree.
  Tree instantiateTree(const Blackboard::Ptr & root_blackboard,
    std::string main_tree_to_execute = {}) override;
  void clearInternalState() override;

private:
  struct Pimpl;
  Pimpl * _p;
};

// Checks the trees of a text against the node IDs given and their kinds (unknown IDs, children
// counts, subtrees that are not defined) without building them; throws RuntimeError naming the
// line.
void VerifyXML(const std::string & xml_text,
  const std::unordered_map<std::string, NodeType> & registered_nodes);

// The node types of the factory as a <TreeNodesModel> document (node kinds, IDs, ports with
// their types, defaults and descriptions), in ID order; the built-in ones only when asked.
std::string writeTreeNodesModelXML(const BehaviorTreeFactory & factory,
  bool include_builtin = false);

// One call: reads the trees of a text or a file with their includes and builds the main tree.
Tree buildTreeFromText(const BehaviorTreeFactory & factory, const std::string & text,
  const Blackboard::Ptr & blackboard = Blackboard::create());
Tree buildTreeFromFile(const BehaviorTreeFactory & factory, const std::string & filename,
  const Blackboard::Ptr & blackboard = Blackboard::create());

}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_XML_PARSING_H
