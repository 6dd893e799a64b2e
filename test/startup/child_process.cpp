/*
 * Starts a program with its two output streams redirected into pipes and lets a test wait for its
 * output or its end. The constructor forks and starts one reader thread for each pipe; the readers
 * append to the stored text under `mutex_` and signal `changed_`. The text waits sleep on that
 * signal, while `Wait` polls the process and then lets the readers drain before it stores the
 * exit. The destructor kills a child that is still running and joins the readers. `TempDir` gives
 * such programs a scratch directory for their files.
 */
#include "startup/child_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char ** environ;

namespace startup_test
{

ChildProcess::ChildProcess(
  const std::string & program, const std::vector<std::string> & args,
  const std::map<std::string, std::string> & env)
{
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::map<std::string, std::string> merged;
  // The inherited environment goes in first so that `env` can overwrite it by key. Only the first
  // '=' splits an entry: "A=b=c" gives key "A" and value "b=c".
  for (char ** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const auto eq = text.find('=');
    if (eq != std::string::npos) {
      merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  for (const auto & [key, value] : env) {
    merged[key] = value;
  }
  std::vector<std::string> env_texts;
  for (const auto & [key, value] : merged) {
    env_texts.push_back(key + "=" + value);
  }
  std::vector<char *> env_ptrs;
  // Pointers are taken only once `env_texts` is complete, since a growing vector would move the
  // strings they point into. `argv_texts` follows the same order.
  for (auto & text : env_texts) {
    env_ptrs.push_back(text.data());
  }
  // `execve` finds the end of both arrays by a null pointer.
  env_ptrs.push_back(nullptr);
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char *> argv_ptrs;
  for (auto & text : argv_texts) {
    argv_ptrs.push_back(text.data());
  }
  argv_ptrs.push_back(nullptr);

  // All strings and arrays are built before the fork, so the child makes nothing but plain system
  // calls until the new program takes over.
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    // `execve` does not search PATH, so `program` must be a usable path. It returns only on
    // failure, which the parent then sees as exit status 127.
    execve(program.c_str(), argv_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  // While the parent held a write end open, its own reader would never see the end of that stream.
  close(out_pipe[1]);
  close(err_pipe[1]);
  stdout_reader_ = std::thread(&ChildProcess::ReadLoop, this, out_pipe[0], &stdout_);
  stderr_reader_ = std::thread(&ChildProcess::ReadLoop, this, err_pipe[0], &stderr_);
}

ChildProcess::~ChildProcess()
{
  // A zero time-out still checks the process once, so a child that has already ended is collected
  // and not signalled.
  if (!Wait(std::chrono::milliseconds(0))) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  // Destroying a thread that is still joinable terminates the program, and the readers use this
  // object's members until they return.
  stdout_reader_.join();
  stderr_reader_.join();
}

void ChildProcess::ReadLoop(int fd, std::string * sink)
{
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    // An interrupted read is not the end of the stream, so it must not count as a closed one.
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // The lock is taken after the blocking read, so a silent child does not hold up the other
    // threads.
    std::lock_guard<std::mutex> lock(mutex_);
    if (n <= 0) {
      --open_streams_;
      changed_.notify_all();
      break;
    }
    sink->append(buffer, static_cast<size_t>(n));
    changed_.notify_all();
  }
  close(fd);
}

Finished FinishOrKill(ChildProcess & child, std::chrono::milliseconds timeout)
{
  Finished finished;
  auto exit = child.Wait(timeout);
  if (!exit) {
    child.Signal(SIGKILL);
    // The second wait collects the killed child and gives the readers time to store its last
    // output; `status` stays -1.
    child.Wait(timeout);
  } else if (exit->exited) {
    finished.status = exit->status;
  }
  finished.out = child.Stdout();
  finished.err = child.Stderr();
  return finished;
}

bool ChildProcess::WaitForLine(const std::string & line, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lock(mutex_);
  // The line must be finished by a newline. For "ab", the text "ab\n" matches through the first
  // test and "x\nab\n" through the second, while "xab\n" and an unfinished "ab" do not match.
  const auto has_line = [this, &line] {
      return stdout_.rfind(line + "\n", 0) == 0 ||
             stdout_.find("\n" + line + "\n") != std::string::npos;
    };
  changed_.wait_for(lock, timeout, [&] {return has_line() || open_streams_ == 0;});
  // Checked again because the wait also ends on a time-out or when both streams have closed.
  return has_line();
}

bool ChildProcess::WaitForText(const std::string & text, std::chrono::milliseconds timeout)
{
  std::unique_lock<std::mutex> lock(mutex_);
  const auto has_text = [this, &text] {
      return stdout_.find(text) != std::string::npos || stderr_.find(text) != std::string::npos;
    };
  changed_.wait_for(lock, timeout, [&] {return has_text() || open_streams_ == 0;});
  return has_text();
}

std::optional<ChildExit> ChildProcess::Wait(std::chrono::milliseconds timeout)
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A process can be collected only once, so later calls answer from the stored exit.
    if (exit_) {
      return exit_;
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    // The check comes before the deadline test, so every call that finds no stored exit looks at
    // the process at least once.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      ChildExit result;
      result.exited = WIFEXITED(status);
      result.status = result.exited ? WEXITSTATUS(status) : -1;
      result.signaled = WIFSIGNALED(status);
      result.signal = result.signaled ? WTERMSIG(status) : 0;
      // The pipes close with the child; wait for the readers to drain them.
      std::unique_lock<std::mutex> lock(mutex_);
      // This drain may add up to ten seconds to the caller's `timeout`; the bound matters if
      // another process still holds a pipe open.
      changed_.wait_for(lock, std::chrono::seconds(10), [this] {return open_streams_ == 0;});
      exit_ = result;
      return exit_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ChildProcess::Signal(int signal)
{
  kill(pid_, signal);
}

std::string ChildProcess::Stdout()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::string ChildProcess::Stderr()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

std::vector<std::string> ChildProcess::StdoutLines()
{
  std::vector<std::string> lines;
  // Works on a copy, as `Stdout` takes the lock itself. A last line without a newline is returned
  // too.
  std::istringstream in(Stdout());
  std::string line;
  while (std::getline(in, line)) {
    lines.push_back(line);
  }
  return lines;
}

TempDir::TempDir()
{
  // `mkdtemp` replaces the X characters in place, so the string must be writable and afterwards
  // holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "velkaron_startup_XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir()
{
  // With an error code `remove_all` reports failures there, so they do not throw out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string & relative, const std::string & content) const
{
  // `relative` must not start with a slash: joining an absolute path would drop the temporary
  // directory.
  const std::filesystem::path file = std::filesystem::path(path_) / relative;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so its buffer is flushed before the
  // caller passes the path on.
  std::ofstream(file) << content;
  return file.string();
}

}  // namespace startup_test
