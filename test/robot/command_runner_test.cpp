// Commands the robot monitor runs as child processes start clean, whatever the calling thread has.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "robot/command_runner.h"

namespace
{

// Blocks SIGINT and SIGTERM in the calling thread for its life, as the executor threads do.
class BlockedSignals
{
public:
  BlockedSignals()
  {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~BlockedSignals() {pthread_sigmask(SIG_SETMASK, &previous_, nullptr);}

private:
  sigset_t previous_;
};

TEST(CommandRunner, ChildrenStartWithNoBlockedSignalAndNoInheritedDescriptor)
{
  const BlockedSignals blocked;
  const int inherited = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(inherited, 0);
  const auto runner = robot::SystemCommandRunner();
  struct Case
  {
    std::string name;
    std::vector<std::string> argv;
    int status;
  };
  const std::vector<Case> cases = {
    {"signal mask", {"grep", "-q", "^SigBlk:[[:space:]]*0*$", "/proc/self/status"}, 0},
    {"descriptor", {"test", "-e", "/proc/self/fd/" + std::to_string(inherited)}, 1},
    {"standard output", {"test", "-e", "/proc/self/fd/1"}, 0},
    {"exit status", {"sh", "-c", "exit 3"}, 3},
    {"no such program", {"/no/such/program"}, -1},
    {"nothing", {}, -1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.status, runner->Run(c.argv));
  }
  ::close(inherited);
}

}  // namespace
