#ifndef TF2__CONVERT_H_
#define TF2__CONVERT_H_

#include <string>
#include <type_traits>
#include <utility>

#include "geometry_msgs/msg/transform_stamped.hpp"
#include "tf2/time.h"
#include "tf2/transform_datatypes.h"

namespace tf2
{

/// Applies \p transform to \p data_in. Specialised per data type (tf2_geometry_msgs).
template<class T>
void doTransform(
  const T & data_in, T & data_out, const geometry_msgs::msg::TransformStamped & transform);

/// Time and frame of a stamped value. Specialised per data type (tf2_geometry_msgs).
template<class T>
TimePoint getTimestamp(const T & t);

template<class T>
std::string getFrameId(const T & t);

template<class P>
TimePoint getTimestamp(const Stamped<P> & t) {return t.stamp_;}

template<class P>
std::string getFrameId(const Stamped<P> & t) {return t.frame_id_;}

namespace impl
{

template<int N>
struct Rank : Rank<N - 1> {};
template<>
struct Rank<0> {};

// Same type: a copy.
template<class A, class B>
auto Convert(const A & a, B & b, Rank<3>) -> std::enable_if_t<std::is_same<A, B>::value>
{
  b = a;
}

// Message to tf2 type.
template<class A, class B>
auto Convert(const A & a, B & b, Rank<2>)->decltype(fromMsg(a, b), void())
{
  fromMsg(a, b);
}

// tf2 type to message.
template<class A, class B>
auto Convert(const A & a, B & b, Rank<1>)->decltype(b = toMsg(a), void())
{
  b = toMsg(a);
}

// Between two tf2 types, through their common message.
template<class A, class B>
auto Convert(const A & a, B & b, Rank<0>)->decltype(fromMsg(toMsg(a), b), void())
{
  fromMsg(toMsg(a), b);
}

}  // namespace impl

/// Converts between a message and a tf2 type (or two of either with a common message).
template<class A, class B>
void convert(const A & a, B & b)
{
  impl::Convert(a, b, impl::Rank<3>());
}

}  // namespace tf2

#endif  // TF2__CONVERT_H_
