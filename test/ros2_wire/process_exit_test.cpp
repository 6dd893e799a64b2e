// A program that keeps its node in a global and ends through exit() ends cleanly, with glibc
// filling freed memory with junk so that a use after free or a second free shows.
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ros2_wire/wire_test_env.h"
#include "startup/child_process.h"

namespace
{

using namespace std::chrono_literals;

struct ExitCase
{
  const char * name;
  std::vector<std::string> args;
};

void PrintTo(const ExitCase & exit_case, std::ostream * out) {*out << exit_case.name;}

class ProcessExit : public testing::TestWithParam<ExitCase>
{
protected:
  void SetUp() override {wire_test::DomainId();}
};

TEST_P(ProcessExit, GlobalNodeEndsCleanlyThroughExit)
{
  startup_test::ChildProcess program(
    GLOBAL_NODE_EXIT_EXE, GetParam().args,
    {{"MALLOC_PERTURB_", "165"}, {"GLIBC_TUNABLES", "glibc.malloc.perturb=165"}});
  ASSERT_TRUE(program.WaitForLine("endpoints ready", 20s)) << program.Stderr();
  const auto end = program.Wait(20s);
  ASSERT_TRUE(end) << "still running";
  EXPECT_TRUE(end->exited) << "signal " << end->signal << "\n" << program.Stderr();
  EXPECT_EQ(0, end->status) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(
  ExitPaths, ProcessExit,
  testing::Values(ExitCase{"WithoutShutdown", {}}, ExitCase{"AfterShutdown", {"shutdown"}}),
  [](const testing::TestParamInfo<ExitCase> & info) {return std::string(info.param.name);});

}  // namespace
