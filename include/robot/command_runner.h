#ifndef ROBOT_COMMAND_RUNNER_H
#define ROBOT_COMMAND_RUNNER_H

#include <memory>
#include <string>
#include <vector>

namespace robot
{

// Runs operating-system commands for the robot monitor (power-off, network checks). A command is
// a program and its arguments, never a shell line, so no outside text can change what runs.
class CommandRunner
{
public:
  virtual ~CommandRunner() = default;

  // Runs the command to its end; returns its exit status, or -1 when it could not be started.
  virtual int Run(const std::vector<std::string> & argv) = 0;
};

// Runs commands as child processes of this process.
std::shared_ptr<CommandRunner> SystemCommandRunner();

}  // namespace robot

#endif  // ROBOT_COMMAND_RUNNER_H
