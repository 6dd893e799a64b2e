// The one way the controller writes a file (whole or not at all) and reads one (whole, and only a
// regular file).
#ifndef COMMON_UTIL_REPLACE_FILE_H
#define COMMON_UTIL_REPLACE_FILE_H

#include <cstdint>
#include <limits>
#include <string>
#include <system_error>

namespace common_util
{

// What ReplaceFile adds to a path to name its temporary file.
inline constexpr char kReplaceFileTemporarySuffix[] = ".replacing~";

// Replaces the file at `path` by `content`: writes the temporary file `path`.replacing~
// (creating missing directories, also one a ".." steps back out of; one left by a kill is taken
// over; the old file's permissions kept), flushes it to the disk, renames it over `path` and
// flushes the directory. A crash, a kill or a full disk at any point leaves either the old file or the new
// one, never a part. A link is followed: the file it leads to is replaced. An empty path writes
// nothing. On failure returns false with the system's reason in `reason`, and the old
// file is untouched.
bool ReplaceFile(const std::string & path, const std::string & content, std::string * reason);

// What WriteNewFile did.
enum class NewFileStatus
{
  kWritten,
  // Something (a file, a folder, a link) is at the path, or appeared there during the write: it
  // is left as it is and nothing is written.
  kTaken,
  // The disk refused the write; the reason is given.
  kFailed,
};

// Writes a file that must be new at `path` as ReplaceFile writes one (whole or not at all, its
// directory flushed), but never over anything: the final rename refuses to replace, so that what
// another writer put under the name meanwhile is kept.
NewFileStatus WriteNewFile(const std::string & path, const std::string & content,
  std::string * reason);

// Moves `from` to `to` unless something is there already: false with errno EEXIST then, or with
// the system's errno when the move fails.
bool RenameWithoutReplacing(const std::string & from, const std::string & to);

// Creates `directory` and its missing parents, and flushes the parent of each one created, so
// that they survive a power loss with what is written in them. True when it is there; otherwise
// false with the system's error in `error`.
bool CreateDirectories(const std::string & directory, std::error_code & error);

// Removes the file at `path`, with the temporary file a killed replacement of it left, and
// flushes its directory, so that the removal survives a power loss.
// A link is followed, as a replacement follows it: the file it leads to is removed and the link
// stays, so that the next replacement writes behind it again. True when the file is gone or was
// never there; otherwise false with the system's reason in `reason`.
bool RemoveFile(const std::string & path, std::string * reason);

// What a whole-file read found.
enum class ReadFileStatus
{
  kRead,
  // Nothing at the path (nor where its links lead), or no path.
  kMissing,
  // A folder, a pipe, a device: no file the controller keeps.
  kNotAFile,
  // No access, or the disk failed the read.
  kFailed,
  // Larger than the bound given.
  kTooLarge,
};

// Reads the whole regular file at `path` (links followed) into `content`. Never waits on a pipe
// or a device and never throws: anything but a regular file of `max_bytes` at most leaves
// `content` empty and gives the status, with the system's reason in `reason`.
ReadFileStatus ReadWholeFile(const std::string & path, std::string * content, std::string * reason,
  uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

// Runs, when set, after the temporary file of a replacement is flushed and before it is renamed
// over `path`: the seam at which a test stops a process. Not set in the controller.
using ReplaceFileHook = void (*)(const std::string & path);
void SetReplaceFileHook(ReplaceFileHook hook);

}  // namespace common_util

#endif  // COMMON_UTIL_REPLACE_FILE_H
