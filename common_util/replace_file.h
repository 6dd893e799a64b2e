// The one way the controller writes a file: whole or not at all.
#ifndef COMMON_UTIL_REPLACE_FILE_H
#define COMMON_UTIL_REPLACE_FILE_H

#include <string>
#include <system_error>

namespace common_util
{

// Replaces the file at `path` by `content`: writes the temporary file `path`.replacing~
// (creating missing directories, also one a ".." steps back out of; one left by a kill is taken over; the old file's permissions
// kept), flushes it to the disk, renames it over `path` and flushes the
// directory. A crash, a kill or a full disk at any point leaves either the old file or the new
// one, never a part. A link is followed: the file it leads to is replaced. An empty path writes
// nothing. On failure returns false with the system's reason in `reason`, and the old
// file is untouched.
bool ReplaceFile(const std::string & path, const std::string & content, std::string * reason);

// Creates `directory` and its missing parents, and flushes the parent of each one created, so
// that they survive a power loss with what is written in them. True when it is there; otherwise
// false with the system's error in `error`.
bool CreateDirectories(const std::string & directory, std::error_code & error);

// Removes the file at `path` and flushes its directory, so that the removal survives a power loss.
// A link is followed, as a replacement follows it: the file it leads to is removed and the link
// stays, so that the next replacement writes behind it again. True when the file is gone or was
// never there; otherwise false with the system's reason in `reason`.
bool RemoveFile(const std::string & path, std::string * reason);

// Runs, when set, after the temporary file of a replacement is flushed and before it is renamed
// over `path`: the seam at which a test stops a process. Not set in the controller.
using ReplaceFileHook = void (*)(const std::string & path);
void SetReplaceFileHook(ReplaceFileHook hook);

}  // namespace common_util

#endif  // COMMON_UTIL_REPLACE_FILE_H
