#ifndef EXCEPTION_HANDLE_CENTER_TREE_NODE_REGISTER_TREE_NODES_H
#define EXCEPTION_HANDLE_CENTER_TREE_NODE_REGISTER_TREE_NODES_H

#include <behaviortree_cpp_v3/bt_factory.h>

namespace exception_handle_center
{

// Registers the fourteen condition and action IDs; IDs already registered are kept.
void RegisterTreeNodes(BT::BehaviorTreeFactory & factory);

}  // namespace exception_handle_center

#endif  // EXCEPTION_HANDLE_CENTER_TREE_NODE_REGISTER_TREE_NODES_H
