/*
 * Runs an external command without a shell, waits for it to end and returns its exit status. Run()
 * builds the argument array, Spawn() starts the child and waitpid() collects it;
 * SystemCommandRunner() hands out one shared runner that keeps no state.
 */
#include "robot/command_runner.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>

extern char ** environ;

namespace robot
{

namespace
{

// The child starts clean: no blocked signals (the executor threads block SIGINT and SIGTERM),
// default dispositions, and none of this process's descriptors beyond the standard three.
bool Spawn(pid_t * pid, std::vector<char *> & args)
{
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    return false;
  }
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    posix_spawnattr_destroy(&attributes);
    return false;
  }
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // The mask and the default dispositions take effect only with their two flags set. These calls
  // return an error number rather than -1, so 0 is the one success value.
  bool ready = posix_spawnattr_setsigmask(&attributes, &none) == 0 &&
    posix_spawnattr_setsigdefault(&attributes, &all) == 0 &&
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
  const bool spawned =
    ready && posix_spawnp(pid, args[0], &actions, &attributes, args.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawned;
}

class ProcessCommandRunner : public CommandRunner
{
public:
  int Run(const std::vector<std::string> & argv) override
  {
    if (argv.empty()) {
      return -1;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string & arg : argv) {
      args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    if (!Spawn(&pid, args)) {
      return -1;
    }
    int status = 0;
    // A signal can interrupt the wait; giving up then would leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) {
        return -1;
      }
    }
    // An exit status of 3 gives 3; a child killed by a signal gives -1, which no exit status (0 to
    // 255) can equal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

}  // namespace

std::shared_ptr<CommandRunner> SystemCommandRunner()
{
  static const std::shared_ptr<CommandRunner> runner = std::make_shared<ProcessCommandRunner>();
  return runner;
}

}  // namespace robot
