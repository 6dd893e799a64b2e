/*
 * Provides three-component arithmetic, products, interpolation and rotation, used for both
 * directions and positions. The storage has a fourth element that the geometric operations ignore,
 * though equality and setMin/setMax include it. Compound operators change the vector in place and
 * return it for chaining, while the free operators build new vectors whose fourth element is zero.
 * Most free named functions just forward to the methods, and the methods that need the free
 * operators are defined after them at the end.
 */
#ifndef TF2__LINEARMATH__VECTOR3_H_
#define TF2__LINEARMATH__VECTOR3_H_

#include "tf2/LinearMath/MinMax.h"
#include "tf2/LinearMath/Scalar.h"

namespace tf2
{

/// A 3D vector, also used for points and translations.
class Vector3
{
public:
  Vector3() = default;
  Vector3(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  : m_floats{x, y, z, tf2Scalar(0)} {}

  Vector3 & operator+=(const Vector3 & v)
  {
    m_floats[0] += v.m_floats[0];
    m_floats[1] += v.m_floats[1];
    m_floats[2] += v.m_floats[2];
    return *this;
  }
  Vector3 & operator-=(const Vector3 & v)
  {
    m_floats[0] -= v.m_floats[0];
    m_floats[1] -= v.m_floats[1];
    m_floats[2] -= v.m_floats[2];
    return *this;
  }
  Vector3 & operator*=(const tf2Scalar & s)
  {
    m_floats[0] *= s;
    m_floats[1] *= s;
    m_floats[2] *= s;
    return *this;
  }
  // Multiplies by the reciprocal, so one division serves three components; the last bit may differ
  // from dividing each one.
  Vector3 & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}
  Vector3 & operator*=(const Vector3 & v)
  {
    m_floats[0] *= v.m_floats[0];
    m_floats[1] *= v.m_floats[1];
    m_floats[2] *= v.m_floats[2];
    return *this;
  }

  tf2Scalar dot(const Vector3 & v) const
  {
    return m_floats[0] * v.m_floats[0] + m_floats[1] * v.m_floats[1] + m_floats[2] * v.m_floats[2];
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  tf2Scalar distance2(const Vector3 & v) const;
  tf2Scalar distance(const Vector3 & v) const;
  // The length must not be zero: a zero vector would be multiplied by infinity, leaving NaN in x,
  // y and z.
  Vector3 & normalize() {return *this /= length();}
  Vector3 normalized() const;
  Vector3 rotate(const Vector3 & axis, const tf2Scalar angle) const;
  // Unsigned angle in [0, pi]; both vectors need a non-zero length but not unit length. For (1, 0,
  // 0) and (0, 2, 0) the dot product is 0 and s is 2, giving pi/2.
  tf2Scalar angle(const Vector3 & v) const
  {
    // Taking the root of the product of squared lengths needs one square root instead of two.
    const tf2Scalar s = tf2Sqrt(length2() * v.length2());
    return tf2Acos(dot(v) / s);
  }
  Vector3 absolute() const
  {
    return Vector3(tf2Fabs(m_floats[0]), tf2Fabs(m_floats[1]), tf2Fabs(m_floats[2]));
  }
  // Right-handed: X cross Y gives Z, and swapping the operands flips the sign. Parallel vectors
  // give zero.
  Vector3 cross(const Vector3 & v) const
  {
    return Vector3(
      m_floats[1] * v.m_floats[2] - m_floats[2] * v.m_floats[1],
      m_floats[2] * v.m_floats[0] - m_floats[0] * v.m_floats[2],
      m_floats[0] * v.m_floats[1] - m_floats[1] * v.m_floats[0]);
  }
  // Signed volume of the box spanned by the three vectors; zero when they lie in one plane.
  tf2Scalar triple(const Vector3 & v1, const Vector3 & v2) const {return dot(v1.cross(v2));}
  // Index of the smallest component by signed value, not magnitude. Ties go to the higher index,
  // so (1, 1, 1) gives 2.
  int minAxis() const
  {
    return m_floats[0] < m_floats[1] ? (m_floats[0] < m_floats[2] ? 0 : 2) :
           (m_floats[1] < m_floats[2] ? 1 : 2);
  }
  // Index of the largest signed component; here ties go to the lower index, so (1, 1, 1) gives 0.
  int maxAxis() const
  {
    return m_floats[0] < m_floats[1] ? (m_floats[1] < m_floats[2] ? 2 : 1) :
           (m_floats[0] < m_floats[2] ? 2 : 0);
  }
  // t is not clamped, so values outside [0, 1] extrapolate. Going from 2 to 6 with t = 0.25 gives
  // 3.
  Vector3 lerp(const Vector3 & v, const tf2Scalar & t) const
  {
    return Vector3(
      m_floats[0] + (v.m_floats[0] - m_floats[0]) * t,
      m_floats[1] + (v.m_floats[1] - m_floats[1]) * t,
      m_floats[2] + (v.m_floats[2] - m_floats[2]) * t);
  }
  // The interpolated vector is complete before it is assigned, so v0 or v1 may be this same
  // object.
  void setInterpolate3(const Vector3 & v0, const Vector3 & v1, tf2Scalar rt)
  {
    *this = v0.lerp(v1, rt);
  }

  const tf2Scalar & getX() const {return m_floats[0];}
  const tf2Scalar & getY() const {return m_floats[1];}
  const tf2Scalar & getZ() const {return m_floats[2];}
  void setX(tf2Scalar x) {m_floats[0] = x;}
  void setY(tf2Scalar y) {m_floats[1] = y;}
  void setZ(tf2Scalar z) {m_floats[2] = z;}
  void setW(tf2Scalar w) {m_floats[3] = w;}
  const tf2Scalar & x() const {return m_floats[0];}
  const tf2Scalar & y() const {return m_floats[1];}
  const tf2Scalar & z() const {return m_floats[2];}
  const tf2Scalar & w() const {return m_floats[3];}

  // Allows v[i] indexing without a bounds check; 0 to 2 are the coordinates and 3 is the extra
  // element.
  operator tf2Scalar *() {return &m_floats[0];}
  operator const tf2Scalar *() const {return &m_floats[0];}

  // Exact, and includes the fourth element, so a value stored by setW can make vectors with equal
  // coordinates differ.
  bool operator==(const Vector3 & other) const
  {
    return m_floats[0] == other.m_floats[0] && m_floats[1] == other.m_floats[1] &&
           m_floats[2] == other.m_floats[2] && m_floats[3] == other.m_floats[3];
  }
  bool operator!=(const Vector3 & other) const {return !(*this == other);}

  // Paired with setMin, this can grow a bounding box point by point: one vector collects the
  // largest coordinates, the other the smallest.
  void setMax(const Vector3 & other)
  {
    for (int i = 0; i < 4; ++i) {tf2SetMax(m_floats[i], other.m_floats[i]);}
  }
  void setMin(const Vector3 & other)
  {
    for (int i = 0; i < 4; ++i) {tf2SetMin(m_floats[i], other.m_floats[i]);}
  }
  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = tf2Scalar(0);
  }
  void setZero() {setValue(0, 0, 0);}
  bool isZero() const {return m_floats[0] == 0 && m_floats[1] == 0 && m_floats[2] == 0;}
  // Compares the squared length with the epsilon, so it accepts lengths up to about 1.5e-8, far
  // above the epsilon itself.
  bool fuzzyZero() const {return length2() < TF2SIMD_EPSILON;}

  tf2Scalar m_floats[4] = {0, 0, 0, 0};
};

inline Vector3 operator+(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() + b.x(), a.y() + b.y(), a.z() + b.z());
}
// Component by component, giving a vector; use dot for the scalar product.
inline Vector3 operator*(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() * b.x(), a.y() * b.y(), a.z() * b.z());
}
inline Vector3 operator-(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() - b.x(), a.y() - b.y(), a.z() - b.z());
}
inline Vector3 operator-(const Vector3 & v) {return Vector3(-v.x(), -v.y(), -v.z());}
inline Vector3 operator*(const Vector3 & v, const tf2Scalar & s)
{
  return Vector3(v.x() * s, v.y() * s, v.z() * s);
}
inline Vector3 operator*(const tf2Scalar & s, const Vector3 & v) {return v * s;}
inline Vector3 operator/(const Vector3 & v, const tf2Scalar & s)
{
  return v * (tf2Scalar(1.0) / s);
}
inline Vector3 operator/(const Vector3 & a, const Vector3 & b)
{
  return Vector3(a.x() / b.x(), a.y() / b.y(), a.z() / b.z());
}

inline tf2Scalar tf2Dot(const Vector3 & a, const Vector3 & b) {return a.dot(b);}
inline tf2Scalar tf2Distance2(const Vector3 & a, const Vector3 & b) {return a.distance2(b);}
inline tf2Scalar tf2Distance(const Vector3 & a, const Vector3 & b) {return a.distance(b);}
inline tf2Scalar tf2Angle(const Vector3 & a, const Vector3 & b) {return a.angle(b);}
inline Vector3 tf2Cross(const Vector3 & a, const Vector3 & b) {return a.cross(b);}
inline tf2Scalar tf2Triple(const Vector3 & a, const Vector3 & b, const Vector3 & c)
{
  return a.triple(b, c);
}
inline Vector3 lerp(const Vector3 & a, const Vector3 & b, const tf2Scalar & t)
{
  return a.lerp(b, t);
}

// The direction of the difference does not matter, since its components are squared.
inline tf2Scalar Vector3::distance2(const Vector3 & v) const {return (v - *this).length2();}
inline tf2Scalar Vector3::distance(const Vector3 & v) const {return (v - *this).length();}
inline Vector3 Vector3::normalized() const {return *this / length();}

// The axis must have unit length, otherwise the projection and the cross product are scaled
// wrongly. A positive angle turns by the right-hand rule: (1, 0, 0) about (0, 0, 1) by pi/2 gives
// (0, 1, 0), up to rounding.
inline Vector3 Vector3::rotate(const Vector3 & axis, const tf2Scalar angle) const
{
  // Rodrigues: the part along the axis stays, the rest turns in the plane normal to it.
  const Vector3 along = axis * axis.dot(*this);
  const Vector3 x = *this - along;
  // The part along the axis adds nothing to the cross product, so y is x turned by a quarter turn
  // and has the same length.
  const Vector3 y = axis.cross(*this);
  return along + x * tf2Cos(angle) + y * tf2Sin(angle);
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__VECTOR3_H_
