// Makes a file the calling thread cannot read, as a file of another owner or a bad block does,
// also for a test that runs as root: the thread gives up its right to pass over file permissions
// while the object lives, and takes it back when it goes.
#pragma once

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace velkaron_test
{

class UnreadableFile
{
public:
  // Takes every permission from `path` and the right to pass over them from this thread.
  explicit UnreadableFile(std::string path) : path_(std::move(path))
  {
    if (::syscall(SYS_capget, &header_, saved_) != 0 || ::chmod(path_.c_str(), 0) != 0) {
      return;
    }
    __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
    dropped[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    held_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    if (!held_) {
      ::chmod(path_.c_str(), 0644);
    }
  }

  ~UnreadableFile()
  {
    if (held_) {
      ::syscall(SYS_capset, &header_, saved_);
      ::chmod(path_.c_str(), 0644);
    }
  }

  UnreadableFile(const UnreadableFile &) = delete;
  UnreadableFile & operator=(const UnreadableFile &) = delete;

  // False where the thread's rights could not be changed: the file is readable as before.
  bool Held() const {return held_;}

private:
  std::string path_;
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool held_ = false;
};

}  // namespace velkaron_test
