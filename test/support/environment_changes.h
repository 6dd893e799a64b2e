// The one fixture step of a test that changes the process's environment: each variable is set
// (or removed) now and comes back as it was, set or not, when the step ends (a fixture's member
// at its tear-down, a test's local at its end), whether the test passed or failed.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace velkaron_test
{

class EnvironmentChanges
{
public:
  EnvironmentChanges() = default;
  EnvironmentChanges(const EnvironmentChanges &) = delete;
  EnvironmentChanges & operator=(const EnvironmentChanges &) = delete;
  ~EnvironmentChanges() {Restore();}

  void Set(const std::string & name, const std::string & value)
  {
    Keep(name);
    EXPECT_EQ(0, setenv(name.c_str(), value.c_str(), 1)) << name;
  }

  void Unset(const std::string & name)
  {
    Keep(name);
    EXPECT_EQ(0, unsetenv(name.c_str())) << name;
  }

  // Puts every variable back now, newest change first.
  void Restore()
  {
    while (!before_.empty()) {
      const auto & [name, value] = before_.back();
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
      before_.pop_back();
    }
  }

private:
  void Keep(const std::string & name)
  {
    const char * value = std::getenv(name.c_str());
    before_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> before_;
};

}  // namespace velkaron_test
