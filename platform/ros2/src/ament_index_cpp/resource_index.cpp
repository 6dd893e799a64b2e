/*
 * Finds packages and other resources through marker files below the prefixes listed in
 * AMENT_PREFIX_PATH. The order of get_search_paths is the precedence: has_resource stops at the
 * first prefix with the marker, and get_resources keeps the first prefix per name. The package
 * functions are these lookups with the type "packages". Nothing is cached, so a change to the
 * variable or the files shows in the next call.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "ament_index_cpp/get_package_share_directory.hpp"
#include "ament_index_cpp/get_packages_with_prefixes.hpp"
#include "ament_index_cpp/get_resource.hpp"
#include "ament_index_cpp/get_resources.hpp"
#include "ament_index_cpp/get_search_paths.hpp"
#include "ament_index_cpp/has_resource.hpp"

namespace fs = std::filesystem;

namespace ament_index_cpp
{

namespace
{

constexpr const char * kPrefixVariable = "AMENT_PREFIX_PATH";
constexpr const char * kResourceIndexSubfolder = "share/ament_index/resource_index";
constexpr const char * kPackagesType = "packages";

// Prefix "/a", type "packages" and name "foo" give
// /a/share/ament_index/resource_index/packages/foo.
fs::path MarkerPath(
  const std::string & prefix, const std::string & resource_type,
  const std::string & resource_name)
{
  return fs::path(prefix) / kResourceIndexSubfolder / resource_type / resource_name;
}

void CheckNames(const std::string & resource_type, const std::string & resource_name)
{
  if (resource_type.empty()) {
    throw std::runtime_error("ament_index_cpp: resource type must not be empty");
  }
  if (resource_name.empty()) {
    throw std::runtime_error("ament_index_cpp: resource name must not be empty");
  }
}

}  // namespace

PackageNotFoundError::PackageNotFoundError(const std::string & name)
: std::out_of_range("package '" + name + "' not found"), package_name(name)
{
}

PackageNotFoundError::~PackageNotFoundError() = default;

// An unset or empty variable throws, but a list whose entries do not exist gives an empty result,
// and lookups then find nothing. With "/a::/b" and no /b on disk the result is just "/a".
std::list<std::string>
get_search_paths()
{
  const char * value = std::getenv(kPrefixVariable);
  if (value == nullptr || value[0] == '\0') {
    throw std::runtime_error(
            std::string("Environment variable '") + kPrefixVariable + "' is not set or empty");
  }
  std::list<std::string> paths;
  std::istringstream stream(value);
  std::string path;
  while (std::getline(stream, path, ':')) {
    std::error_code error;
    // Prefixes that do not exist are skipped, as an empty entry is.
    if (!path.empty() && fs::exists(path, error)) {
      paths.push_back(path);
    }
  }
  return paths;
}

bool
has_resource(
  const std::string & resource_type, const std::string & resource_name,
  std::string * prefix_path)
{
  CheckNames(resource_type, resource_name);
  for (const auto & prefix : get_search_paths()) {
    std::error_code error;
    // The error_code overload returns false for a missing marker or a failed check instead of
    // throwing, so the search goes on to the next prefix.
    if (fs::is_regular_file(MarkerPath(prefix, resource_type, resource_name), error)) {
      if (prefix_path) {
        *prefix_path = prefix;
      }
      return true;
    }
  }
  return false;
}

bool
get_resource(
  const std::string & resource_type, const std::string & resource_name,
  std::string & content, std::string * prefix_path)
{
  // A local is needed because the caller may pass a null prefix_path. It is copied out at the end,
  // so on false neither output has been touched.
  std::string prefix;
  if (!has_resource(resource_type, resource_name, &prefix)) {
    return false;
  }
  std::ifstream file(MarkerPath(prefix, resource_type, resource_name));
  if (!file) {
    return false;
  }
  content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (prefix_path) {
    *prefix_path = prefix;
  }
  return true;
}

std::map<std::string, std::string>
get_resources(const std::string & resource_type)
{
  if (resource_type.empty()) {
    throw std::runtime_error("ament_index_cpp: resource type must not be empty");
  }
  std::map<std::string, std::string> resources;
  for (const auto & prefix : get_search_paths()) {
    const fs::path folder = fs::path(prefix) / kResourceIndexSubfolder / resource_type;
    std::error_code error;
    // A prefix without this folder sets error and the loop is skipped. increment(error) sets or
    // clears error before the condition reads it again, so an entry that is_regular_file could not
    // check does not end the scan.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      // Hidden files are editor or tool leftovers, not resources.
      if (name.empty() || name[0] == '.' || !it->is_regular_file(error)) {
        continue;
      }
      resources.emplace(name, prefix);  // the first prefix wins
    }
  }
  return resources;
}

std::map<std::string, std::string>
get_packages_with_prefixes()
{
  return get_resources(kPackagesType);
}

std::string
get_package_prefix(const std::string & package_name)
{
  std::string prefix;
  // The empty name is tested first because has_resource would throw std::runtime_error for it. A
  // missing AMENT_PREFIX_PATH still surfaces as that type, not as PackageNotFoundError.
  if (package_name.empty() || !has_resource(kPackagesType, package_name, &prefix)) {
    throw PackageNotFoundError(package_name);
  }
  return prefix;
}

std::string
get_package_share_directory(const std::string & package_name)
{
  // Joined as text; the directory is not checked to exist.
  return get_package_prefix(package_name) + "/share/" + package_name;
}

}  // namespace ament_index_cpp
