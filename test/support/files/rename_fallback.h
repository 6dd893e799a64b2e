// A file system that cannot refuse to replace in a rename (it fails such a rename as
// unsupported), and on request one that gives no file a second name (a link fails as not
// permitted), made by the test program in place of the system's calls while they are switched
// on. A step of another writer may run just before the call a writer falls back to for putting a
// file under its name (a plain rename or a link), after any look it took; another just after a
// link gave the file its second name, before anything removed the first (a kill there leaves the
// file under both).
//
// Only a program that compiles rename_fallback.cpp has these calls replaced.
#pragma once

#include <atomic>
#include <cerrno>
#include <functional>

namespace velkaron_test
{

// A rename told not to replace fails with EINVAL.
extern std::atomic<bool> g_no_replace_unsupported;
// With g_no_replace_unsupported: a link fails with g_link_error (EPERM unless a test says
// otherwise), as where files have one name only; a link that fails so puts nothing anywhere.
extern std::atomic<bool> g_no_hard_links;
extern std::atomic<int> g_link_error;
// Runs once, with the name asked for, before the next plain rename or link that can put a file
// under its name while g_no_replace_unsupported holds (so, without hard links, before the
// exclusive create of that name a writer falls back to after its link failed, or before its
// rename when it makes no such create).
extern std::function<void(const char * to)> g_before_plain_rename;
// Runs, with the new name, after every link made while g_no_replace_unsupported holds.
extern std::function<void(const char * to)> g_after_link;

// Switches all of the above off (a test's tear-down).
inline void RestoreRenames()
{
  g_no_replace_unsupported = false;
  g_no_hard_links = false;
  g_link_error = EPERM;
  g_before_plain_rename = nullptr;
  g_after_link = nullptr;
}

}  // namespace velkaron_test
