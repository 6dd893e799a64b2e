#ifndef AMENT_INDEX_CPP__GET_RESOURCES_HPP_
#define AMENT_INDEX_CPP__GET_RESOURCES_HPP_

#include <map>
#include <string>

namespace ament_index_cpp
{

/// Every registered resource of a type, mapped to the first prefix that holds it.
std::map<std::string, std::string>
get_resources(const std::string & resource_type);

}  // namespace ament_index_cpp

#endif  // AMENT_INDEX_CPP__GET_RESOURCES_HPP_
