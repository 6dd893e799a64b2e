#ifndef BEHAVIORTREE_CPP_V3_UTILS_SAFE_ANY_HPP
#define BEHAVIORTREE_CPP_V3_UTILS_SAFE_ANY_HPP
// BT::Any lives with the basic types, which need it for ports.
#include "behaviortree_cpp_v3/basic_types.h"
#endif  // BEHAVIORTREE_CPP_V3_UTILS_SAFE_ANY_HPP
