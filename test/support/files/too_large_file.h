// A file far larger than memory, sparse so that it costs no disk, for the reads that must not
// take such a file in whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace velkaron_test
{

// Makes `path` a sparse file of a terabyte. Gives an empty string when made, else why this run
// cannot have one: the file system refuses it, or the build runs under a sanitizer, whose
// operator new ends the process on a request it cannot serve where the C library's fails it.
inline std::string MakeFileTooLargeToHold(const std::filesystem::path & path)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  (void)path;
  return "under a sanitizer, a request for more memory than there is ends the process";
#else
  std::ofstream(path) << "";
  std::error_code error;
  std::filesystem::resize_file(path, uintmax_t{1} << 40, error);
  return error ? "the file system cannot hold a sparse file of a terabyte: " + error.message() :
         std::string();
#endif
}

}  // namespace velkaron_test
