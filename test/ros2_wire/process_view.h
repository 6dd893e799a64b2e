// What a process of the wire tests holds open, read from /proc: the local addresses of its UDP
// sockets, the interfaces of the multicast groups they joined, and the Fast DDS shared-memory
// files it maps.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace wire_test
{

// Local addresses (hex, as /proc/net/udp shows them) of the UDP sockets of `pid` ("self" or a
// number).
inline std::vector<std::string> UdpAddresses(const std::string & pid, const char * table)
{
  std::set<std::string> inodes;
  const std::string fd_dir = "/proc/" + pid + "/fd";
  if (DIR * fds = opendir(fd_dir.c_str())) {
    while (dirent * entry = readdir(fds)) {
      char target[256] = {};
      std::string path = fd_dir + "/" + entry->d_name;
      ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
      std::string link(target, n > 0 ? static_cast<size_t>(n) : 0);
      if (link.rfind("socket:[", 0) == 0) {
        inodes.insert(link.substr(8, link.size() - 9));
      }
    }
    closedir(fds);
  }
  std::vector<std::string> addresses;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
    timeout >> inode;
    if (inodes.count(inode)) {
      addresses.push_back(local.substr(0, local.find(':')));
    }
  }
  return addresses;
}

// Descriptor numbers of the sockets `pid` ("self" or a number) holds.
inline std::vector<int> SocketDescriptors(const std::string & pid)
{
  std::vector<int> sockets;
  const std::string fd_dir = "/proc/" + pid + "/fd";
  if (DIR * fds = opendir(fd_dir.c_str())) {
    while (dirent * entry = readdir(fds)) {
      char target[256] = {};
      ssize_t n = readlink((fd_dir + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind("socket:[", 0) == 0) {
        sockets.push_back(std::atoi(entry->d_name));
      }
    }
    closedir(fds);
  }
  return sockets;
}

// An IPv4 multicast group (hex, as /proc/net/igmp shows it) joined on the interface `device`.
struct Membership
{
  std::string group;
  std::string device;
  bool operator<(const Membership & other) const
  {
    return group != other.group ? group < other.group : device < other.device;
  }
};

// Every (group, interface) of the host's network namespace, from /proc/net/igmp.
inline std::vector<Membership> HostMemberships()
{
  std::vector<Membership> memberships;
  std::ifstream in("/proc/net/igmp");
  std::string line;
  std::string device;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (line.empty()) {
      continue;
    }
    if (line[0] != '\t') {
      std::string index;
      fields >> index >> device;  // "1\tlo        :     1      V3"
    } else {
      std::string group;
      fields >> group;
      memberships.push_back(Membership{group, device});
    }
  }
  return memberships;
}

// The multicast groups the UDP sockets of `pid` ("self" or a child of this process) joined, each
// with the interface it was joined on: the kernel is asked, socket by socket, for its source
// filter of every group joined anywhere on the host, which only a member has. Empty when another
// process's descriptors cannot be reached.
inline std::set<Membership> MulticastMemberships(const std::string & pid)
{
  int pidfd = -1;
  if (pid != "self") {
    pidfd = static_cast<int>(syscall(SYS_pidfd_open, std::atoi(pid.c_str()), 0));
    if (pidfd < 0) {
      return {};
    }
  }
  std::set<Membership> joined;
  const auto candidates = HostMemberships();
  for (int fd : SocketDescriptors(pid)) {
    const int socket = pidfd < 0 ? fd : static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (socket < 0) {
      continue;
    }
    for (const auto & candidate : candidates) {
      group_filter filter{};
      filter.gf_interface = if_nametoindex(candidate.device.c_str());
      auto * group = reinterpret_cast<sockaddr_in *>(&filter.gf_group);
      group->sin_family = AF_INET;
      group->sin_addr.s_addr = static_cast<uint32_t>(std::stoul(candidate.group, nullptr, 16));
      socklen_t size = GROUP_FILTER_SIZE(0);
      if (getsockopt(socket, IPPROTO_IP, MCAST_MSFILTER, &filter, &size) == 0) {
        joined.insert(candidate);
      }
    }
    if (pidfd >= 0) {
      close(socket);
    }
  }
  if (pidfd >= 0) {
    close(pidfd);
  }
  return joined;
}

// 127.0.0.1, or the discovery group 239.255.0.1 joined on the loopback interface only.
inline bool IsLoopbackOrDiscoveryGroup(const std::string & address)
{
  return address == "0100007F" || address == "0100FFEF";
}

// Sizes of the Fast DDS shared-memory segments (not the port queues) that `pid` maps.
inline std::vector<size_t> SharedMemorySegments(const std::string & pid)
{
  std::set<std::string> files;
  std::ifstream maps("/proc/" + pid + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find("/dev/shm/fastrtps_");
    if (at != std::string::npos && line.find("fastrtps_port", at) == std::string::npos) {
      files.insert(line.substr(at));
    }
  }
  std::vector<size_t> sizes;
  for (const auto & file : files) {
    struct stat info{};
    if (stat(file.c_str(), &info) == 0) {
      sizes.push_back(static_cast<size_t>(info.st_size));
    }
  }
  return sizes;
}

// Lock files of the Fast DDS shared-memory ports of DDS `domain` in /dev/shm: a process that
// ends without closing its participant leaves them behind.
inline std::set<std::string> SharedMemoryPortLocks(int domain)
{
  const int first = 7400 + 250 * domain;  // Fast DDS's port base and domain gain
  std::set<std::string> locks;
  for (int port = first; port < first + 250; ++port) {
    const std::string name = "fastrtps_port" + std::to_string(port) + "_el";
    struct stat info{};
    if (stat(("/dev/shm/" + name).c_str(), &info) == 0) {
      locks.insert(name);
    }
  }
  return locks;
}

// The Fast DDS shared-memory files (segments and ports) that `pid` maps.
inline std::vector<std::string> SharedMemoryFiles(const std::string & pid)
{
  std::set<std::string> files;
  std::ifstream maps("/proc/" + pid + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    auto at = line.find("/dev/shm/fastrtps_");
    if (at != std::string::npos) {
      files.insert(line.substr(at, line.find(' ', at) - at));
    }
  }
  return {files.begin(), files.end()};
}

// Removes those of `files` whose owner has died: a killed process leaves its segment and its
// ports behind for good, their lock file held by nobody. Files of live processes keep their
// lock; a process that ended in order removed its own.
inline void RemoveFilesOfDeadOwners(const std::vector<std::string> & files)
{
  for (const auto & file : files) {
    const std::string lock = file + "_el";
    const int fd = open(lock.c_str(), O_RDWR);
    if (fd < 0) {
      continue;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(file.c_str());
      unlink(lock.c_str());
      if (file.find("fastrtps_port") != std::string::npos) {
        unlink(("/dev/shm/sem." + file.substr(file.rfind('/') + 1) + "_mutex").c_str());
      }
    }
    close(fd);
  }
}

// Removes the shared-memory ports of DDS `domain` that have no listener, left by earlier programs
// of the domain: those whose lock file nobody holds (a killed process's) and unicast ports whose
// lock file is gone (their listener ended in order; a writer, since ended too, kept the segment).
// For a program that has just claimed the domain and has talked to nobody yet, so that its
// participants take the domain's numbers in order.
inline void RemoveDeadPortsOfDomain(int domain)
{
  std::vector<std::string> ports;
  for (const auto & lock : SharedMemoryPortLocks(domain)) {
    ports.push_back("/dev/shm/" + lock.substr(0, lock.size() - 3));  // without "_el"
  }
  RemoveFilesOfDeadOwners(ports);
  const int first = 7400 + 250 * domain;  // Fast DDS's port base and domain gain
  for (int port = first + 10; port < first + 250; ++port) {  // past the two multicast ports
    const std::string name = "fastrtps_port" + std::to_string(port);
    struct stat info{};
    if (stat(("/dev/shm/" + name).c_str(), &info) == 0 &&
      stat(("/dev/shm/" + name + "_el").c_str(), &info) != 0 &&
      stat(("/dev/shm/" + name + "_sl").c_str(), &info) != 0)
    {
      unlink(("/dev/shm/" + name).c_str());
      unlink(("/dev/shm/sem." + name + "_mutex").c_str());
    }
  }
}

// The same at the end of this program, for files whose ports this program wrote to: it keeps
// them open, and a process that made them anew meanwhile would not be heard by it.
inline void RemoveFilesOfDeadOwnersAtExit(const std::vector<std::string> & files)
{
  static auto * pending = new std::vector<std::string>();
  static std::mutex mutex;
  static const bool registered = [] {
      std::atexit([] {
        std::lock_guard<std::mutex> lock(mutex);
        RemoveFilesOfDeadOwners(*pending);
      });
      return true;
    }();
  (void)registered;
  std::lock_guard<std::mutex> lock(mutex);
  pending->insert(pending->end(), files.begin(), files.end());
}

}  // namespace wire_test
