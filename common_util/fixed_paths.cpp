#include "common_util/fixed_paths.h"

#include <cstdlib>

namespace common_util
{

namespace
{

const std::string & RootPrefix()
{
  static const std::string prefix = [] {
      const char * value = std::getenv(kRootPrefixEnv);
      std::string text = value ? value : "";
      while (!text.empty() && text.back() == '/') {
        text.pop_back();
      }
      return text;
    }();
  return prefix;
}

}  // namespace

std::string ResolveFixedPath(const std::string & fixed_path)
{
  return RootPrefix() + fixed_path;
}

std::string ResolveConfiguredPath(const std::string & path)
{
  if (path.empty() || path.front() == '/') {
    return path;
  }
  return ResolveFixedPath(DataDirectory) + "/" + path;
}

}  // namespace common_util
