#ifndef AMENT_INDEX_CPP__GET_SEARCH_PATHS_HPP_
#define AMENT_INDEX_CPP__GET_SEARCH_PATHS_HPP_

#include <list>
#include <string>

namespace ament_index_cpp
{

/// The existing prefixes of AMENT_PREFIX_PATH, in order.
/// \throws std::runtime_error when the variable is not set or empty.
std::list<std::string>
get_search_paths();

}  // namespace ament_index_cpp

#endif  // AMENT_INDEX_CPP__GET_SEARCH_PATHS_HPP_
