#ifndef TF2__LINEARMATH__QUATERNION_H_
#define TF2__LINEARMATH__QUATERNION_H_

#include "tf2/LinearMath/QuadWord.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{

/// A rotation as a quaternion (x, y, z, w), w being the scalar part.
class Quaternion : public QuadWord
{
public:
  /// The identity rotation.
  Quaternion()
  : QuadWord(0, 0, 0, 1) {}
  Quaternion(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  : QuadWord(x, y, z, w) {}
  Quaternion(const Vector3 & axis, const tf2Scalar & angle) {setRotation(axis, angle);}

  /// Rotation of \p angle radians about \p axis (need not be normalised).
  void setRotation(const Vector3 & axis, const tf2Scalar & angle)
  {
    const tf2Scalar d = axis.length();
    const tf2Scalar s = tf2Sin(angle * tf2Scalar(0.5)) / d;
    setValue(axis.x() * s, axis.y() * s, axis.z() * s, tf2Cos(angle * tf2Scalar(0.5)));
  }

  /// Yaw about Y, pitch about X, roll about Z.
  void setEuler(const tf2Scalar & yaw, const tf2Scalar & pitch, const tf2Scalar & roll)
  {
    const tf2Scalar cy = tf2Cos(yaw * tf2Scalar(0.5)), sy = tf2Sin(yaw * tf2Scalar(0.5));
    const tf2Scalar cp = tf2Cos(pitch * tf2Scalar(0.5)), sp = tf2Sin(pitch * tf2Scalar(0.5));
    const tf2Scalar cr = tf2Cos(roll * tf2Scalar(0.5)), sr = tf2Sin(roll * tf2Scalar(0.5));
    setValue(
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      sr * cp * cy - cr * sp * sy,
      cr * cp * cy + sr * sp * sy);
  }

  /// Fixed axes: roll about X, then pitch about Y, then yaw about Z.
  void setRPY(const tf2Scalar & roll, const tf2Scalar & pitch, const tf2Scalar & yaw)
  {
    const tf2Scalar cy = tf2Cos(yaw * tf2Scalar(0.5)), sy = tf2Sin(yaw * tf2Scalar(0.5));
    const tf2Scalar cp = tf2Cos(pitch * tf2Scalar(0.5)), sp = tf2Sin(pitch * tf2Scalar(0.5));
    const tf2Scalar cr = tf2Cos(roll * tf2Scalar(0.5)), sr = tf2Sin(roll * tf2Scalar(0.5));
    setValue(
      sr * cp * cy - cr * sp * sy,
      cr * sp * cy + sr * cp * sy,
      cr * cp * sy - sr * sp * cy,
      cr * cp * cy + sr * sp * sy);
  }

  Quaternion & operator+=(const Quaternion & q)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] += q.m_floats[i];}
    return *this;
  }
  Quaternion & operator-=(const Quaternion & q)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] -= q.m_floats[i];}
    return *this;
  }
  Quaternion & operator*=(const tf2Scalar & s)
  {
    for (int i = 0; i < 4; ++i) {m_floats[i] *= s;}
    return *this;
  }
  Quaternion & operator/=(const tf2Scalar & s) {return *this *= tf2Scalar(1.0) / s;}

  /// Hamilton product: this rotation followed, in the rotated frame, by \p q.
  Quaternion & operator*=(const Quaternion & q)
  {
    setValue(
      w() * q.x() + x() * q.w() + y() * q.z() - z() * q.y(),
      w() * q.y() + y() * q.w() + z() * q.x() - x() * q.z(),
      w() * q.z() + z() * q.w() + x() * q.y() - y() * q.x(),
      w() * q.w() - x() * q.x() - y() * q.y() - z() * q.z());
    return *this;
  }

  tf2Scalar dot(const Quaternion & q) const
  {
    return x() * q.x() + y() * q.y() + z() * q.z() + w() * q.w();
  }
  tf2Scalar length2() const {return dot(*this);}
  tf2Scalar length() const {return tf2Sqrt(length2());}
  Quaternion & normalize() {return *this /= length();}
  Quaternion normalized() const;

  Quaternion operator*(const tf2Scalar & s) const
  {
    return Quaternion(x() * s, y() * s, z() * s, w() * s);
  }
  Quaternion operator/(const tf2Scalar & s) const {return *this * (tf2Scalar(1.0) / s);}
  Quaternion operator+(const Quaternion & q) const
  {
    return Quaternion(x() + q.x(), y() + q.y(), z() + q.z(), w() + q.w());
  }
  Quaternion operator-(const Quaternion & q) const
  {
    return Quaternion(x() - q.x(), y() - q.y(), z() - q.z(), w() - q.w());
  }
  Quaternion operator-() const {return Quaternion(-x(), -y(), -z(), -w());}

  /// Half the angle between the two rotations.
  tf2Scalar angle(const Quaternion & q) const
  {
    const tf2Scalar s = tf2Sqrt(length2() * q.length2());
    return tf2Acos(dot(q) / s);
  }
  /// The angle between the two rotations, taking the shorter way round.
  tf2Scalar angleShortestPath(const Quaternion & q) const
  {
    const tf2Scalar s = tf2Sqrt(length2() * q.length2());
    return tf2Scalar(2.0) * tf2Acos(tf2Fabs(dot(q)) / s);
  }
  /// Rotation angle in [0, 2pi].
  tf2Scalar getAngle() const {return tf2Scalar(2.0) * tf2Acos(w());}
  /// Rotation angle in [0, pi].
  tf2Scalar getAngleShortestPath() const {return tf2Scalar(2.0) * tf2Acos(tf2Fabs(w()));}
  /// Rotation axis; (1, 0, 0) for a rotation too small to have one.
  Vector3 getAxis() const
  {
    const tf2Scalar s_squared = tf2Scalar(1.0) - w() * w();
    if (s_squared < tf2Scalar(10.0) * TF2SIMD_EPSILON) {
      return Vector3(1.0, 0.0, 0.0);
    }
    const tf2Scalar s = tf2Scalar(1.0) / tf2Sqrt(s_squared);
    return Vector3(x() * s, y() * s, z() * s);
  }

  Quaternion inverse() const {return Quaternion(-x(), -y(), -z(), w());}

  /// The sign of the two that is farther from / nearer to \p q.
  Quaternion farthest(const Quaternion & q) const
  {
    const Quaternion diff = *this - q, sum = *this + q;
    return diff.dot(diff) > sum.dot(sum) ? q : -q;
  }
  Quaternion nearest(const Quaternion & q) const
  {
    const Quaternion diff = *this - q, sum = *this + q;
    return diff.dot(diff) < sum.dot(sum) ? q : -q;
  }

  /// Spherical interpolation towards \p q along the shorter arc, t in [0, 1].
  Quaternion slerp(const Quaternion & q, const tf2Scalar & t) const
  {
    const tf2Scalar theta = angleShortestPath(q) / tf2Scalar(2.0);
    if (theta == tf2Scalar(0.0)) {
      return *this;
    }
    const tf2Scalar d = tf2Scalar(1.0) / tf2Sin(theta);
    const tf2Scalar s0 = tf2Sin((tf2Scalar(1.0) - t) * theta);
    const tf2Scalar s1 = tf2Sin(t * theta) * (dot(q) < 0 ? tf2Scalar(-1.0) : tf2Scalar(1.0));
    return Quaternion(
      (x() * s0 + q.x() * s1) * d, (y() * s0 + q.y() * s1) * d,
      (z() * s0 + q.z() * s1) * d, (w() * s0 + q.w() * s1) * d);
  }

  static const Quaternion & getIdentity()
  {
    static const Quaternion identity(0.0, 0.0, 0.0, 1.0);
    return identity;
  }

  const tf2Scalar & getW() const {return m_floats[3];}
};

inline Quaternion operator*(const Quaternion & q1, const Quaternion & q2)
{
  Quaternion product = q1;
  product *= q2;
  return product;
}

/// Product with the pure quaternion (v, 0).
inline Quaternion operator*(const Quaternion & q, const Vector3 & v)
{
  return q * Quaternion(v.x(), v.y(), v.z(), 0.0);
}

inline Quaternion operator*(const Vector3 & v, const Quaternion & q)
{
  return Quaternion(v.x(), v.y(), v.z(), 0.0) * q;
}

inline Quaternion Quaternion::normalized() const {return *this / length();}

inline tf2Scalar dot(const Quaternion & q1, const Quaternion & q2) {return q1.dot(q2);}
inline tf2Scalar length(const Quaternion & q) {return q.length();}
inline tf2Scalar angle(const Quaternion & q1, const Quaternion & q2) {return q1.angle(q2);}
inline tf2Scalar angleShortestPath(const Quaternion & q1, const Quaternion & q2)
{
  return q1.angleShortestPath(q2);
}
inline Quaternion inverse(const Quaternion & q) {return q.inverse();}
inline Quaternion slerp(const Quaternion & q1, const Quaternion & q2, const tf2Scalar & t)
{
  return q1.slerp(q2, t);
}

/// \p v rotated by \p rotation.
inline Vector3 quatRotate(const Quaternion & rotation, const Vector3 & v)
{
  const Quaternion q = rotation * v * rotation.inverse();
  return Vector3(q.x(), q.y(), q.z());
}

/// The shortest rotation taking direction \p v0 to \p v1.
inline Quaternion shortestArcQuat(const Vector3 & v0, const Vector3 & v1)
{
  const Vector3 c = v0.cross(v1);
  const tf2Scalar d = v0.dot(v1);
  if (d < -1.0 + TF2SIMD_EPSILON) {
    // Opposite directions: any axis normal to v0 will do.
    Vector3 n = tf2Fabs(v0.x()) > tf2Fabs(v0.z()) ? Vector3(-v0.y(), v0.x(), 0.0) :
      Vector3(0.0, -v0.z(), v0.y());
    n.normalize();
    return Quaternion(n.x(), n.y(), n.z(), 0.0);
  }
  const tf2Scalar s = tf2Sqrt((1.0 + d) * 2.0);
  const tf2Scalar rs = 1.0 / s;
  return Quaternion(c.x() * rs, c.y() * rs, c.z() * rs, s * 0.5);
}

inline Quaternion shortestArcQuatNormalize2(Vector3 & v0, Vector3 & v1)
{
  v0.normalize();
  v1.normalize();
  return shortestArcQuat(v0, v1);
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__QUATERNION_H_
