// Stops a writer of the controller in a child process at the worst moment of a file
// replacement, so a test can look at what the file holds afterwards.
//
//   WriteFileThenKeep("30,50");
//   velkaron_test::ExpectWriterStopped(velkaron_test::WriteFault::kKilledBeforeRename,
//     [&] {robot->SaveDisinfectantInfo();});
//   EXPECT_EQ("30,50", ReadFile());
//
// The child is the test program run again up to this point (gtest's "threadsafe" death-test
// style), so every path the test uses must come out the same in both processes (below the
// program's root prefix, not a fresh temporary name).
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "common_util/replace_file.h"

namespace velkaron_test
{

enum class WriteFault
{
  // SIGKILL once the new content is flushed to its temporary file, before the rename.
  kKilledBeforeRename,
  // The disk takes no more than one byte of any file (the file size limit), so every write fails.
  kDiskFull,
};

inline void PrintTo(WriteFault fault, std::ostream * os)
{
  *os << (fault == WriteFault::kKilledBeforeRename ? "KilledBeforeRename" : "DiskFull");
}

// Makes every later file write of this process fail as on a full disk.
inline void FillDisk()
{
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit{};
  limit.rlim_cur = 1;
  limit.rlim_max = 1;
  setrlimit(RLIMIT_FSIZE, &limit);
}

// Runs `write` in a child process under `fault` and expects the child to end as the fault ends
// it: killed by SIGKILL, or on its own after a write that failed.
inline void ExpectWriterStopped(WriteFault fault, const std::function<void()> & write)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (fault == WriteFault::kKilledBeforeRename) {
    EXPECT_EXIT({
        common_util::SetReplaceFileHook([](const std::string &) {std::raise(SIGKILL);});
        write();
        std::_Exit(0);
      }, ::testing::KilledBySignal(SIGKILL), "");
  } else {
    EXPECT_EXIT({
        FillDisk();
        write();
        std::_Exit(0);
      }, ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace velkaron_test
