#pragma once

// Field-by-field access to generated messages, in declaration order. Generated headers
// specialise MessageFields<T> with
//   template<typename M, typename F> static bool Visit(M & msg, F && f)
// which calls f("field_name", msg.field_name) for every field and stops at the first false.
// The wire codec and the command-line tool's YAML conversion are both written on top of it.
namespace rosidl_runtime_cpp
{

template<typename T>
struct MessageFields;

}  // namespace rosidl_runtime_cpp
