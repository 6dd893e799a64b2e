// Set-up shared by the fuzz harnesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkaron_fuzz
{

// Gives the process a private root for the controller's fixed paths (map directory, history
// file) and silences its logs below FATAL; call once, before anything resolves a fixed path.
void PrepareProcess();

// The private root given by PrepareProcess.
const std::string & Root();

// Replaces the content of `path`, creating its folders; false when it cannot be written.
bool WriteFile(const std::string & path, const std::string & content);

// Traps when `condition` does not hold: the fuzzer reports it as a crash with the input.
inline void Check(bool condition)
{
  if (!condition) {
    __builtin_trap();
  }
}

}  // namespace velkaron_fuzz
