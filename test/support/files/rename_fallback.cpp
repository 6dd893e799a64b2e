#include "support/files/rename_fallback.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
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

void BeforeTheFallback(const char * to)
{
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
  velkaron_test::BeforeTheFallback(to);
  if (velkaron_test::g_no_replace_unsupported && velkaron_test::g_no_hard_links) {
    errno = velkaron_test::g_link_error;
    return -1;
  }
  const int linked = static_cast<int>(::syscall(SYS_linkat, from_dir, from, to_dir, to, flags));
  if (linked == 0 && velkaron_test::g_no_replace_unsupported && velkaron_test::g_after_link) {
    velkaron_test::g_after_link(to);
  }
  return linked;
}
