#include "support/mqtt/mosquitto_broker.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkaron_test {
namespace {

constexpr char kMosquitto[] = "/usr/sbin/mosquitto";
constexpr char kMosquittoPasswd[] = "/usr/bin/mosquitto_passwd";

// Whether a listener could bind 127.0.0.1:`port` now.
bool Bindable(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// A port for a broker's whole life, restarts included. It lies below the range the kernel numbers
// sockets from (outgoing connections, binds to port 0), so no such socket takes it while the
// broker is stopped, and a lock on a file named after it keeps it from the brokers of the other
// test processes for as long as `lock_fd` stays open. Two brokers on one port would each take the
// other's clients.
int ReserveLoopbackPort(int& lock_fd) {
  int kernel_low = 32768;
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  range >> kernel_low;
  const int high = std::max(2048, kernel_low) - 1;
  const int low = std::max(1024, high - 10000);
  const int span = high - low + 1;
  std::mt19937 pick(std::random_device{}());
  const int first = std::uniform_int_distribution<int>(0, span - 1)(pick);
  for (int i = 0; i < span; ++i) {
    const int port = low + (first + i) % span;
    const std::string path = "/tmp/velkaron-test-broker-port-" + std::to_string(port) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !Bindable(port)) {
      ::close(fd);
      continue;
    }
    lock_fd = fd;
    return port;
  }
  throw std::runtime_error("no loopback port left for a broker");
}

bool Accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// Runs a program with arguments, output to /dev/null; its exit code, -1 when it did not run.
int Run(const char* path, const std::vector<std::string>& args) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path, argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {
  char pattern[] = "/tmp/velkaron_mosquitto_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // Started as root, the broker drops to its own user: it must still read the password file.
  ::chmod(dir_.c_str(), 0755);
  const std::string passwords = dir_ + "/passwords";
  if (Run(kMosquittoPasswd, {"-b", "-c", passwords, user_, password_}) != 0) {
    throw std::runtime_error("mosquitto_passwd failed");
  }
  port_ = ReserveLoopbackPort(port_lock_);
  config_ = dir_ + "/mosquitto.conf";
  // The broker writes its log (kept across restarts) as its own user.
  const int log = ::open(LogPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  if (log >= 0) {
    ::fchmod(log, 0666);
    ::close(log);
  }
  // Without TCP_NODELAY the broker's small packets wait for the clients' delayed ACKs (~40 ms).
  std::ofstream conf(config_);
  conf << "listener " << port_ << " 127.0.0.1\n"
       << "allow_anonymous false\n"
       << "password_file " << passwords << "\n"
       << "persistence false\n"
       << "set_tcp_nodelay true\n"
       << "log_dest file " << LogPath() << "\n"
       << "log_type notice\n"
       << "log_type information\n";
  conf.close();
  Start();
}

MosquittoBroker::~MosquittoBroker() {
  Stop();
  if (port_lock_ >= 0) ::close(port_lock_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string MosquittoBroker::LogPath() const { return dir_ + "/broker.log"; }

size_t MosquittoBroker::LogCount(const std::string& text) const {
  std::ifstream log(LogPath());
  size_t count = 0;
  std::string line;
  while (std::getline(log, line)) {
    if (line.find(text) != std::string::npos) ++count;
  }
  return count;
}

std::string MosquittoBroker::Address() const { return "127.0.0.1:" + std::to_string(port_); }

bool MosquittoBroker::Start() {
  if (pid_ > 0) return true;
  // A restart may find the port still held for a moment by the old process: try a few times.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      if (null >= 0) {
        ::dup2(null, 1);
        ::dup2(null, 2);
      }
      ::execl(kMosquitto, kMosquitto, "-c", config_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) break;  // exited: port busy or bad config
      if (Accepts(port_)) {
        pid_ = pid;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::kill(pid, 0) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

void MosquittoBroker::SendWithoutDelay() const {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    if (fd <= 2 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port_) {
      continue;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  }
  ::closedir(fds);
}

size_t MosquittoBroker::OpenConnections() const {
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return 0;
  size_t open = 0;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    if (fd > 2 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
        peer.sin_family == AF_INET && ntohs(peer.sin_port) == port_) {
      ++open;
    }
  }
  ::closedir(fds);
  return open;
}

void MosquittoBroker::Freeze() const {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void MosquittoBroker::Thaw() const {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

void MosquittoBroker::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace velkaron_test
