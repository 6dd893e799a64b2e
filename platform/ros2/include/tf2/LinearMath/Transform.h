/*
 * Maps points between frames as y = R * x + c, with R the basis and c the origin. Composition
 * applies the right-hand transform first, so (a * b)(x) equals a(b(x)). The inverse operations use
 * the transpose of the basis in place of a true matrix inverse, which holds only while the basis
 * is orthonormal; callers that write through setBasis or the mutable getBasis must keep it so.
 */
#ifndef TF2__LINEARMATH__TRANSFORM_H_
#define TF2__LINEARMATH__TRANSFORM_H_

#include "tf2/LinearMath/Matrix3x3.h"

namespace tf2
{

/// A rigid transform: rotation (basis) then translation (origin).
class Transform
{
public:
  /// The identity transform.
  Transform()
  : m_basis(Matrix3x3::getIdentity()) {}
  explicit Transform(const Quaternion & q, const Vector3 & c = Vector3(0, 0, 0))
  : m_basis(q), m_origin(c) {}
  explicit Transform(const Matrix3x3 & b, const Vector3 & c = Vector3(0, 0, 0))
  : m_basis(b), m_origin(c) {}

  /// this = t1 * t2
  void mult(const Transform & t1, const Transform & t2)
  {
    m_basis = t1.m_basis * t2.m_basis;
    m_origin = t1(t2.m_origin);
  }

  // Each basis row dotted with x gives one rotated coordinate, then the origin is added. With a
  // quarter turn about Z and origin (1, 0, 0), the point (1, 0, 0) turns to (0, 1, 0) and ends at
  // (1, 1, 0).
  Vector3 operator()(const Vector3 & x) const
  {
    return Vector3(m_basis[0].dot(x) + m_origin.x(), m_basis[1].dot(x) + m_origin.y(),
             m_basis[2].dot(x) + m_origin.z());
  }
  Vector3 operator*(const Vector3 & x) const {return (*this)(x);}
  // Combines rotations only; the origin plays no part.
  Quaternion operator*(const Quaternion & q) const {return getRotation() * q;}

  Matrix3x3 & getBasis() {return m_basis;}
  const Matrix3x3 & getBasis() const {return m_basis;}
  Vector3 & getOrigin() {return m_origin;}
  const Vector3 & getOrigin() const {return m_origin;}
  Quaternion getRotation() const
  {
    Quaternion q;
    m_basis.getRotation(q);
    return q;
  }

  void setOrigin(const Vector3 & origin) {m_origin = origin;}
  void setBasis(const Matrix3x3 & basis) {m_basis = basis;}
  void setRotation(const Quaternion & q) {m_basis.setRotation(q);}
  void setIdentity()
  {
    m_basis.setIdentity();
    m_origin.setValue(0, 0, 0);
  }

  /// The inverse transform applied to \p in.
  Vector3 invXform(const Vector3 & in) const
  {
    // The translation was applied last, so it is undone first, before the rotation.
    const Vector3 v = in - m_origin;
    return m_basis.transpose() * v;
  }

  Transform & operator*=(const Transform & t)
  {
    // The origin must be updated first, while m_basis still holds the old rotation that t's origin
    // has to be turned by.
    m_origin += m_basis * t.m_origin;
    m_basis *= t.m_basis;
    return *this;
  }

  Transform inverse() const
  {
    const Matrix3x3 inv = m_basis.transpose();
    // Solving y = R * x + c for x gives R^T * y - R^T * c, so the new origin is the negated old
    // one turned back. With no rotation, (1, 2, 3) becomes (-1, -2, -3).
    return Transform(inv, inv * -m_origin);
  }

  /// this->inverse() * t
  Transform inverseTimes(const Transform & t) const
  {
    const Vector3 v = t.getOrigin() - m_origin;
    // Putting v on the left treats it as a row vector, which equals the transposed basis times v
    // and avoids building the transpose.
    return Transform(m_basis.transposeTimes(t.m_basis), v * m_basis);
  }

  Transform operator*(const Transform & t) const
  {
    return Transform(m_basis * t.m_basis, (*this)(t.m_origin));
  }

  static const Transform & getIdentity()
  {
    static const Transform identity(Matrix3x3::getIdentity());
    return identity;
  }

private:
  Matrix3x3 m_basis;
  Vector3 m_origin;
};

inline bool operator==(const Transform & t1, const Transform & t2)
{
  return t1.getBasis() == t2.getBasis() && t1.getOrigin() == t2.getOrigin();
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__TRANSFORM_H_
