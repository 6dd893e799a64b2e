// The wrappers below take the place of the C library's calls: its checked inline forms would
// stand in their way.
#undef _FORTIFY_SOURCE

#include "support/files/rename_fallback.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <utility>

namespace velkaron_test
{

std::atomic<bool> g_no_replace_unsupported{false};
std::atomic<bool> g_no_hard_links{false};
std::atomic<int> g_link_error{EPERM};
std::function<void(const char * to)> g_before_plain_rename;
std::function<void(const char * to)> g_after_link;

namespace
{

// The link this thread asked for last was refused as where files have one name only: its next
// exclusive create is the step a writer falls back to.
thread_local bool t_link_refused = false;

void BeforeTheFallback(const char * to)
{
  t_link_refused = false;
  if (g_no_replace_unsupported && g_before_plain_rename) {
    std::exchange(g_before_plain_rename, {})(to);
  }
}

}  // namespace

}  // namespace velkaron_test

extern "C" int renameat2(int from_dir, const char * from, int to_dir, const char * to,
  unsigned int flags) noexcept
{
  if (velkaron_test::g_no_replace_unsupported && (flags & RENAME_NOREPLACE) != 0) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_renameat2, from_dir, from, to_dir, to, flags));
}

extern "C" int rename(const char * from, const char * to) noexcept
{
  velkaron_test::BeforeTheFallback(to);
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0));
}

extern "C" int linkat(int from_dir, const char * from, int to_dir, const char * to,
  int flags) noexcept
{
  if (velkaron_test::g_no_replace_unsupported && velkaron_test::g_no_hard_links) {
    velkaron_test::t_link_refused = true;
    errno = velkaron_test::g_link_error;
    return -1;
  }
  velkaron_test::BeforeTheFallback(to);
  const int linked = static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
  if (linked == 0 && velkaron_test::g_no_replace_unsupported && velkaron_test::g_after_link) {
    velkaron_test::g_after_link(to);
  }
  return linked;
}

extern "C" int open(const char * path, int flags, ...)
{
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL) &&
    std::exchange(velkaron_test::t_link_refused, false))
  {
    velkaron_test::BeforeTheFallback(path);
  }
  return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
