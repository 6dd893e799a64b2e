// The XML loading shared by the factory and XMLParser (internal to the library).
#ifndef BEHAVIORTREE_CPP_V3_SRC_XML_TREE_LOADER_H
#define BEHAVIORTREE_CPP_V3_SRC_XML_TREE_LOADER_H

#include <tinyxml2.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "behaviortree_cpp_v3/bt_factory.h"

namespace BT
{

// One <BehaviorTree> element, with the document that owns it.
struct BehaviorTreeFactory::TreeSource
{
  std::shared_ptr<tinyxml2::XMLDocument> document;
  const tinyxml2::XMLElement * element = nullptr;
  std::string origin;
};

namespace detail
{

using TreeMap = std::unordered_map<std::string, std::shared_ptr<BehaviorTreeFactory::TreeSource>>;

std::string ReadTreeFile(const std::string & path);

// The trees of one text and of the files it includes, read but kept nowhere yet.
struct LoadedTrees
{
  TreeMap trees;
  // The tree the text names as main_tree_to_execute ("" for none), and the text's only tree when
  // it has exactly one.
  std::string named_main;
  std::string only_tree;
  std::string origin;
  int line = 1;

  // The main tree: the named one, which must be among these trees or `others`, else the only one;
  // "" when the text cannot tell.
  std::string MainIn(const TreeMap & others) const;
};

// Reads the text; throws RuntimeError naming the line. A file included twice is read once.
LoadedTrees ReadTrees(const std::string & text, const std::string & origin,
  bool add_includes = true);
// Checks the node IDs and children counts against the factory's node types, as the library does
// when it loads a text.
void VerifyTrees(const BehaviorTreeFactory & factory, const TreeMap & trees);
// Adds the trees to `target`, all of them or none: an ID already there, or a named main tree
// defined nowhere, is refused.
void KeepTrees(LoadedTrees loaded, TreeMap & target);

// Builds `tree_id`, looked up in `local` first, then in `registered`.
Tree AssembleTree(const BehaviorTreeFactory & factory, const TreeMap & local,
  const TreeMap & registered, const std::string & tree_id, Blackboard::Ptr blackboard);

}  // namespace detail
}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_SRC_XML_TREE_LOADER_H
