#ifndef STARTUP_CHILD_PROCESS_H
#define STARTUP_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace startup_test
{

// How a child ended: exited with a status, or killed by a signal.
struct ChildExit
{
  bool exited = false;
  int status = -1;
  bool signaled = false;
  int signal = 0;
};

// One spawned program with its standard output and error captured.
class ChildProcess
{
public:
  // Starts `program` with `args` and the current environment overlaid by `env`.
  ChildProcess(
    const std::string & program, const std::vector<std::string> & args,
    const std::map<std::string, std::string> & env);
  ~ChildProcess();

  ChildProcess(const ChildProcess &) = delete;
  ChildProcess & operator=(const ChildProcess &) = delete;

  pid_t Pid() const { return pid_; }

  // Waits until standard output holds `line` as a whole line; false on time-out or exit.
  bool WaitForLine(const std::string & line, std::chrono::milliseconds timeout);

  // Waits until standard output or error holds `text` anywhere (log lines carry a prefix); the
  // two streams are read apart, so a line on one says nothing of what the other has delivered.
  bool WaitForText(const std::string & text, std::chrono::milliseconds timeout);

  // Waits for the child to end; nothing when it is still running after `timeout`.
  std::optional<ChildExit> Wait(std::chrono::milliseconds timeout);

  void Signal(int signal);

  // Output so far; complete once Wait has returned an exit.
  std::string Stdout();
  std::string Stderr();
  std::vector<std::string> StdoutLines();

private:
  void ReadLoop(int fd, std::string * sink);

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string stdout_;
  std::string stderr_;
  int open_streams_ = 2;
  std::optional<ChildExit> exit_;
  std::thread stdout_reader_;
  std::thread stderr_reader_;
};

// What a child wrote, and its exit status: -1 when it did not exit by itself in time (it was
// then killed) or ended by a signal.
struct Finished
{
  int status = -1;
  std::string out;
  std::string err;
};

// Waits for the child to end, killing it after `timeout`.
Finished FinishOrKill(ChildProcess & child, std::chrono::milliseconds timeout);

// A temporary directory removed with everything in it when the object goes.
class TempDir
{
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir & operator=(const TempDir &) = delete;

  const std::string & Path() const { return path_; }
  // Writes `content` to `relative` below the directory, creating parent folders.
  std::string Write(const std::string & relative, const std::string & content) const;

private:
  std::string path_;
};

}  // namespace startup_test

#endif  // STARTUP_CHILD_PROCESS_H
