#ifndef COMMON_UTIL_THREAD_NAME_H
#define COMMON_UTIL_THREAD_NAME_H

#include <pthread.h>

#include <cstring>

namespace common_util
{

// Names the calling thread as top -H, gdb and /proc show it. A thread takes the name of the
// thread that started it until it names itself, so a worker started from a named thread (the
// task scheduler's) names itself first. Linux keeps the first 15 characters.
inline void NameThisThread(const char * name)
{
  char kept[16] = {};
  std::strncpy(kept, name, sizeof(kept) - 1);
  pthread_setname_np(pthread_self(), kept);
}

}  // namespace common_util

#endif  // COMMON_UTIL_THREAD_NAME_H
