#include "common_util/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace common_util
{

namespace
{

std::atomic<ReplaceFileHook> g_hook{nullptr};

// As the system's own limit on links followed in one path.
constexpr int kMaxLinks = 40;

// Replacements of one path share its temporary file, so they take turns; other paths never wait
// for them (a test's hook, run while the turn is held, may wait for a write of another path on
// another thread). Recursive: a hook may replace another file on the same thread, also this one.
// Made once and never torn down, so no writer meets them made late or gone.
class PathLocks
{
public:
  void Lock(const std::string & path)
  {
    std::recursive_mutex * turn = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Turn & entry = turns_[path];
      ++entry.users;
      turn = &entry.mutex;
    }
    turn->lock();
  }

  void Unlock(const std::string & path)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = turns_.find(path);
    entry->second.mutex.unlock();
    if (--entry->second.users == 0) {
      turns_.erase(entry);
    }
  }

private:
  struct Turn
  {
    std::recursive_mutex mutex;
    int users = 0;  // holding it or waiting for it
  };
  std::mutex mutex_;
  std::map<std::string, Turn> turns_;
};

PathLocks & Locks()
{
  static PathLocks * const locks = new PathLocks;  // never destroyed: writers may run at exit
  return *locks;
}

// Holds the turn of one path for its scope.
class PathLock
{
public:
  explicit PathLock(std::string path) : path_(std::move(path)) {Locks().Lock(path_);}
  ~PathLock() {Locks().Unlock(path_);}
  PathLock(const PathLock &) = delete;
  PathLock & operator=(const PathLock &) = delete;

private:
  const std::string path_;
};

bool WriteAll(int fd, const std::string & content)
{
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t count = ::write(fd, content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      if (count == 0) {
        errno = EIO;
      }
      return false;
    }
    written += static_cast<size_t>(count);
  }
  return true;
}

// The rename survives a power loss only once the directory is on the disk. Best effort: the file
// is whole either way, and some file systems cannot sync a directory.
void SyncDirectory(const std::string & directory)
{
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// The path `given` leads to after its links (a file that is not there yet is no link). False,
// with the reason, for a link that cannot be read or a chain of links too long to follow.
bool FollowLinks(const std::string & given, std::filesystem::path & target, std::string * reason)
{
  namespace fs = std::filesystem;
  target = given;
  for (int hops = 0;; ++hops) {
    std::error_code ignored;
    if (!fs::is_symlink(fs::symlink_status(target, ignored))) {
      return true;
    }
    std::error_code link_error;
    const fs::path next = fs::read_symlink(target, link_error);
    if (link_error || hops == kMaxLinks) {
      *reason = link_error ? link_error.message() : std::strerror(ELOOP);
      return false;
    }
    target = next.is_absolute() ? next : target.parent_path() / next;
  }
}

// A file where files have one name only (some removable and network file systems make no link):
// the name is claimed with an empty file, which no other claim takes and which a kill may leave,
// and the file is renamed over that claim only while it is still the claim, untouched.
bool RenameOverClaim(const std::string & from, const std::string & to)
{
  const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    return false;  // EEXIST: taken
  }
  struct stat claim {};
  const bool claimed = ::fstat(fd, &claim) == 0;
  const int claim_error = errno;
  ::close(fd);
  const auto still_the_claim = [&claim, &to] {
      struct stat there {};
      return ::lstat(to.c_str(), &there) == 0 && there.st_dev == claim.st_dev &&
             there.st_ino == claim.st_ino && there.st_size == 0;
    };
  if (claimed && still_the_claim()) {
    if (::rename(from.c_str(), to.c_str()) == 0) {
      return true;
    }
    const int error = errno;
    if (still_the_claim()) {
      ::unlink(to.c_str());
    }
    errno = error;
    return false;
  }
  if (!claimed) {
    ::unlink(to.c_str());
    errno = claim_error;
    return false;
  }
  errno = EEXIST;  // another writer wrote there or put its own file there: it stays
  return false;
}

}  // namespace

void SetReplaceFileHook(ReplaceFileHook hook)
{
  g_hook.store(hook);
}

bool RenameWithoutReplacing(const std::string & from, const std::string & to)
{
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return false;
  }
  // A file system that cannot refuse to replace in a rename: a link refuses a name that is
  // taken, also one taken after any look, and the old name goes once the new one holds the file.
  // Neither name is followed when it is a link.
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
    if (::unlink(from.c_str()) == 0) {
      return true;
    }
    const int error = errno;
    ::unlink(to.c_str());  // never the same thing under both names
    errno = error;
    return false;
  }
  const int link_error = errno;
  // EMLINK: the file system takes no further name for the file here.
  const bool no_links = link_error == EPERM || link_error == EXDEV || link_error == ENOTSUP ||
    link_error == EMLINK;
  std::error_code ignored;
  const bool folder =
    std::filesystem::is_directory(std::filesystem::symlink_status(from, ignored));
  if (link_error == EEXIST || !(no_links || folder)) {
    errno = link_error;  // the reason the caller reads
    return false;
  }
  if (!folder) {
    return RenameOverClaim(from, to);
  }
  // A folder is renamed after a look: the rename could replace no more than an empty folder put
  // there meanwhile, never a file nor what a folder holds.
  if (std::filesystem::symlink_status(to, ignored).type() !=
    std::filesystem::file_type::not_found)
  {
    errno = EEXIST;
    return false;
  }
  return ::rename(from.c_str(), to.c_str()) == 0;
}

namespace
{

// ReplaceFile's write; with `replace` false the file must be new: nothing at the path (a link
// included) is followed nor replaced, and `*taken` says so.
bool WriteWholeFile(const std::string & given, const std::string & content, std::string * reason,
  bool replace, bool * taken)
{
  namespace fs = std::filesystem;
  if (given.empty()) {
    *reason = "no file name";
    return false;
  }
  if (!replace) {
    std::error_code ignored;
    if (fs::symlink_status(given, ignored).type() != fs::file_type::not_found) {
      *reason = std::strerror(EEXIST);
      *taken = true;
      return false;
    }
  }
  // A link stays a link: the file it leads to is the one replaced, written there even when it
  // does not exist yet.
  fs::path target;
  if (!FollowLinks(given, target, reason)) {
    return false;
  }
  // The folders are made as the system walks the path, so that a ".." after one not made yet
  // steps back out of it as a read of the same path does; ".." is then taken as the system takes
  // it, after the links before it, so that a read of the same path opens the file written here.
  const fs::path given_parent = target.parent_path();
  std::error_code error;
  if (!CreateDirectories(given_parent.empty() ? "." : given_parent.string(), error)) {
    *reason = error.message();
    return false;
  }
  std::error_code resolve_error;
  const fs::path resolved = fs::weakly_canonical(target, resolve_error);
  const std::string path = (resolve_error ? target.lexically_normal() : resolved).string();
  const fs::path parent = fs::path(path).parent_path();
  const std::string directory = parent.empty() ? "." : parent.string();
  if (!CreateDirectories(directory, error)) {
    *reason = error.message();
    return false;
  }
  // One temporary name per file, of a form no file of ours has: what a kill left before the
  // rename is taken over by the next replacement, never left beside the file for good.
  const std::string temp = path + kReplaceFileTemporarySuffix;
  const PathLock lock(path);
  // The new file keeps the old one's permissions and owner; a first one is made as any file of
  // the process (its umask applies).
  struct stat old_file {};
  const bool replacing = ::stat(path.c_str(), &old_file) == 0;
  ::unlink(temp.c_str());  // a kill's leftover: its mode must not carry over
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  if (replacing) {
    // Best effort: only a privileged process may give a file away.
    [[maybe_unused]] const int chowned = ::fchown(fd, old_file.st_uid, old_file.st_gid);
  }
  bool ok = (!replacing || ::fchmod(fd, old_file.st_mode & 07777) == 0) &&
    WriteAll(fd, content) && ::fsync(fd) == 0;
  if (!ok) {
    *reason = std::strerror(errno);
  }
  if (::close(fd) != 0 && ok) {
    *reason = std::strerror(errno);
    ok = false;
  }
  if (ok) {
    if (const ReplaceFileHook hook = g_hook.load()) {
      hook(path);
    }
  }
  if (ok && !(replace ? ::rename(temp.c_str(), path.c_str()) == 0 :
    RenameWithoutReplacing(temp, path)))
  {
    *reason = std::strerror(errno);
    *taken = !replace && errno == EEXIST;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(directory);
  return true;
}

}  // namespace

bool ReplaceFile(const std::string & path, const std::string & content, std::string * reason)
{
  bool taken = false;
  return WriteWholeFile(path, content, reason, true, &taken);
}

NewFileStatus WriteNewFile(const std::string & path, const std::string & content,
  std::string * reason)
{
  bool taken = false;
  if (WriteWholeFile(path, content, reason, false, &taken)) {
    return NewFileStatus::kWritten;
  }
  return taken ? NewFileStatus::kTaken : NewFileStatus::kFailed;
}

bool CreateDirectories(const std::string & directory, std::error_code & error)
{
  namespace fs = std::filesystem;
  // The levels missing now, deepest first, as the system walks the path: a ".." after a link
  // steps out of the folder the link leads to, not back to the link's own folder.
  std::vector<fs::path> missing;
  fs::path deepest = directory;
  if (deepest.has_parent_path() && !deepest.has_filename()) {
    deepest = deepest.parent_path();  // a trailing separator names the same folder
  }
  for (fs::path level = deepest; !level.empty(); level = level.parent_path()) {
    std::error_code ignored;
    if (fs::exists(level, ignored) || level == level.parent_path()) {
      break;
    }
    missing.push_back(level);
  }
  error.clear();
  fs::create_directories(directory, error);
  if (error) {
    return false;
  }
  // A new directory is kept by a power loss only once its entry in its parent is on the disk.
  for (const fs::path & level : missing) {
    SyncDirectory((level / "..").string());  // its parent, as the system finds it
  }
  return true;
}

namespace
{

ReadFileStatus ReadOpenFile(int fd, std::string * content, std::string * reason,
  uint64_t max_bytes)
{
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    *reason = std::strerror(errno);
    return ReadFileStatus::kFailed;
  }
  if (!S_ISREG(info.st_mode)) {
    *reason = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
    return ReadFileStatus::kNotAFile;
  }
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    *reason = "larger than " + std::to_string(max_bytes) + " bytes";
    return ReadFileStatus::kTooLarge;
  }
  // What the file claims may be more than the process can hold: told as too large, not thrown.
  try {
    content->reserve(static_cast<size_t>(info.st_size));
  } catch (const std::exception &) {
    *reason = "too large to hold in memory (" + std::to_string(info.st_size) + " bytes)";
    return ReadFileStatus::kTooLarge;
  }
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof(buffer));
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      *reason = std::strerror(errno);
      return ReadFileStatus::kFailed;
    }
    if (count == 0) {
      return ReadFileStatus::kRead;
    }
    if (content->size() + static_cast<size_t>(count) > max_bytes) {
      *reason = "grew past " + std::to_string(max_bytes) + " bytes while being read";
      return ReadFileStatus::kTooLarge;
    }
    try {
      content->append(buffer, static_cast<size_t>(count));
    } catch (const std::exception &) {
      content->clear();
      *reason = "grew too large to hold in memory while being read";
      return ReadFileStatus::kTooLarge;
    }
  }
}

}  // namespace

ReadFileStatus ReadWholeFile(const std::string & path, std::string * content, std::string * reason,
  uint64_t max_bytes)
{
  content->clear();
  if (path.empty()) {
    *reason = "no file name";
    return ReadFileStatus::kMissing;
  }
  // A look before the open, so that no device is opened; the open does not wait for the writer
  // of a pipe put there meanwhile, and what was opened is looked at again.
  struct stat info {};
  ReadFileStatus status = ReadFileStatus::kRead;
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *reason = S_ISDIR(info.st_mode) ? "a folder, not a file" : "not a regular file";
    status = ReadFileStatus::kNotAFile;
  } else {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      *reason = std::strerror(error);
      status = error == ENOENT || error == ENOTDIR ? ReadFileStatus::kMissing :
        ReadFileStatus::kFailed;
    } else {
      status = ReadOpenFile(fd, content, reason, max_bytes);
      ::close(fd);
    }
  }
  if (status != ReadFileStatus::kRead) {
    content->clear();
  }
  return status;
}

bool RemoveFile(const std::string & given, std::string * reason)
{
  // As a replacement does, a removal follows links: the file a link leads to goes, the link stays.
  std::filesystem::path target;
  if (!FollowLinks(given, target, reason)) {
    return false;
  }
  const std::string path = target.string();
  // The temporary file a killed replacement left goes too, so that nothing of the file stays; a
  // replacement of this process at work keeps its own, as it holds the lock.
  std::error_code resolve_error;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(target, resolve_error);
  const std::string replaced = (resolve_error ? target.lexically_normal() : resolved).string();
  const PathLock lock(replaced);
  const std::string temp = replaced + kReplaceFileTemporarySuffix;
  const bool temp_gone = ::unlink(temp.c_str()) == 0;
  if (::unlink(path.c_str()) != 0 && !(errno == ENOENT && temp_gone)) {
    if (errno == ENOENT) {
      return true;
    }
    *reason = std::strerror(errno);
    return false;
  }
  const std::string directory = std::filesystem::path(path).parent_path().string();
  SyncDirectory(directory.empty() ? "." : directory);
  return true;
}

}  // namespace common_util
