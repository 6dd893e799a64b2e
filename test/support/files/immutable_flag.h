// Turns a file or directory read-only as a disk that refuses changes does, for tests of writers
// whose disk fails under them.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace velkaron_test
{

// Sets or clears the immutable flag of a file or directory: while set, the file is neither
// replaced nor removed, nothing is created, renamed or removed in the directory, and both still
// read as before. False where the file system or the process's rights do not allow it.
inline bool SetImmutable(const std::string & path, bool on)
{
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace velkaron_test
