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

// Adds the <BehaviorTree> elements of the text (and, with `add_includes`, of the files it
// includes) to `trees`; answers the main tree's ID: the one the text names, or its only tree, or
// "" when it cannot tell. Throws RuntimeError naming the line.
std::string LoadTrees(const std::string & text, const std::string & origin, TreeMap & trees,
  bool add_includes = true);

// Builds `tree_id`, looked up in `local` first, then in `registered`.
Tree AssembleTree(const BehaviorTreeFactory & factory, const TreeMap & local,
  const TreeMap & registered, const std::string & tree_id, Blackboard::Ptr blackboard);

}  // namespace detail
}  // namespace BT

#endif  // BEHAVIORTREE_CPP_V3_SRC_XML_TREE_LOADER_H
