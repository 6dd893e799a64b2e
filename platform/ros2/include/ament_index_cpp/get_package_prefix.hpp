#ifndef AMENT_INDEX_CPP__GET_PACKAGE_PREFIX_HPP_
#define AMENT_INDEX_CPP__GET_PACKAGE_PREFIX_HPP_

#include <stdexcept>
#include <string>

namespace ament_index_cpp
{

/// Thrown when a package is not found.
class PackageNotFoundError : public std::out_of_range
{
public:
  explicit PackageNotFoundError(const std::string & package_name);
  virtual ~PackageNotFoundError();

  const std::string package_name;
};

/// The install prefix of a package.
/// \throws PackageNotFoundError when the package is not registered.
std::string
get_package_prefix(const std::string & package_name);

}  // namespace ament_index_cpp

#endif  // AMENT_INDEX_CPP__GET_PACKAGE_PREFIX_HPP_
