// The ordinary version 3 program of v3_program.cpp builds against the stand-in and sees what the
// library gives it.
#include <gtest/gtest.h>

#include <string>

namespace v3_program
{
std::string RunProgram();

namespace
{

TEST(V3Program, CompilesUnchangedAndRuns)
{
  EXPECT_EQ(RunProgram(),
    "heading remapped Aside Main main-ran aside-ran model unknown-refused");
}

}  // namespace
}  // namespace v3_program
