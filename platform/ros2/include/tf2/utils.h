#ifndef TF2__UTILS_H_
#define TF2__UTILS_H_

#include "tf2/impl/utils.h"

namespace tf2
{

/// Euler angles (yaw about Z, pitch about Y, roll about X) of a rotation-bearing value.
template<class A>
void getEulerYPR(const A & a, double & yaw, double & pitch, double & roll)
{
  impl::getEulerYPR(impl::toQuaternion(a), yaw, pitch, roll);
}

/// Yaw of a rotation-bearing value (the yaw of getEulerYPR).
template<class A>
double getYaw(const A & a)
{
  return impl::getYaw(impl::toQuaternion(a));
}

}  // namespace tf2

#endif  // TF2__UTILS_H_
