#include "tf2/time.h"

#include <cstdio>

namespace tf2
{

std::string displayTimePoint(const TimePoint & stamp)
{
  char text[64];
  std::snprintf(text, sizeof(text), "%.9f", timeToSec(stamp));
  return text;
}

}  // namespace tf2
