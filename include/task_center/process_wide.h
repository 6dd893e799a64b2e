#ifndef TASK_CENTER_PROCESS_WIDE_H
#define TASK_CENTER_PROCESS_WIDE_H

namespace task_center
{

// The one instance of a topic wrapper: it lives until the process ends and is never destroyed,
// so no publisher or subscription outlives the middleware during static destruction.
template<typename Wrapper>
Wrapper * ProcessWide()
{
  static Wrapper * const wrapper = new Wrapper();
  return wrapper;
}

}  // namespace task_center

#endif  // TASK_CENTER_PROCESS_WIDE_H
