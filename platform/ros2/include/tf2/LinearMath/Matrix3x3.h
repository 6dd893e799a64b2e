#ifndef TF2__LINEARMATH__MATRIX3X3_H_
#define TF2__LINEARMATH__MATRIX3X3_H_

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{

/// A 3x3 matrix, row major; used as a rotation.
class Matrix3x3
{
public:
  /// The zero matrix.
  Matrix3x3() = default;
  explicit Matrix3x3(const Quaternion & q) {setRotation(q);}
  Matrix3x3(
    const tf2Scalar & xx, const tf2Scalar & xy, const tf2Scalar & xz,
    const tf2Scalar & yx, const tf2Scalar & yy, const tf2Scalar & yz,
    const tf2Scalar & zx, const tf2Scalar & zy, const tf2Scalar & zz)
  {
    setValue(xx, xy, xz, yx, yy, yz, zx, zy, zz);
  }

  Vector3 getColumn(int i) const {return Vector3(m_el[0][i], m_el[1][i], m_el[2][i]);}
  const Vector3 & getRow(int i) const {return m_el[i];}
  Vector3 & operator[](int row) {return m_el[row];}
  const Vector3 & operator[](int row) const {return m_el[row];}

  Matrix3x3 & operator*=(const Matrix3x3 & m)
  {
    setValue(
      m.tdotx(m_el[0]), m.tdoty(m_el[0]), m.tdotz(m_el[0]),
      m.tdotx(m_el[1]), m.tdoty(m_el[1]), m.tdotz(m_el[1]),
      m.tdotx(m_el[2]), m.tdoty(m_el[2]), m.tdotz(m_el[2]));
    return *this;
  }

  void setValue(
    const tf2Scalar & xx, const tf2Scalar & xy, const tf2Scalar & xz,
    const tf2Scalar & yx, const tf2Scalar & yy, const tf2Scalar & yz,
    const tf2Scalar & zx, const tf2Scalar & zy, const tf2Scalar & zz)
  {
    m_el[0].setValue(xx, xy, xz);
    m_el[1].setValue(yx, yy, yz);
    m_el[2].setValue(zx, zy, zz);
  }

  /// The rotation of \p q; \p q need not be of unit length.
  void setRotation(const Quaternion & q)
  {
    const tf2Scalar d = q.length2();
    const tf2Scalar s = tf2Scalar(2.0) / d;
    const tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
    const tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
    const tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
    const tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
    setValue(
      tf2Scalar(1.0) - (yy + zz), xy - wz, xz + wy,
      xy + wz, tf2Scalar(1.0) - (xx + zz), yz - wx,
      xz - wy, yz + wx, tf2Scalar(1.0) - (xx + yy));
  }

  /// Yaw about Z, pitch about Y, roll about X (rotating axes).
  void setEulerYPR(tf2Scalar yaw, tf2Scalar pitch, tf2Scalar roll)
  {
    const tf2Scalar ci = tf2Cos(roll), cj = tf2Cos(pitch), ch = tf2Cos(yaw);
    const tf2Scalar si = tf2Sin(roll), sj = tf2Sin(pitch), sh = tf2Sin(yaw);
    const tf2Scalar cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
    setValue(
      cj * ch, sj * sc - cs, sj * cc + ss,
      cj * sh, sj * ss + cc, sj * cs - sc,
      -sj, cj * si, cj * ci);
  }

  /// Roll about X, pitch about Y, yaw about Z (fixed axes).
  void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) {setEulerYPR(yaw, pitch, roll);}

  void setIdentity() {setValue(1, 0, 0, 0, 1, 0, 0, 0, 1);}
  static const Matrix3x3 & getIdentity()
  {
    static const Matrix3x3 identity(1, 0, 0, 0, 1, 0, 0, 0, 1);
    return identity;
  }

  /// The quaternion of this rotation matrix.
  void getRotation(Quaternion & q) const
  {
    const tf2Scalar trace = m_el[0].x() + m_el[1].y() + m_el[2].z();
    tf2Scalar temp[4];
    if (trace > tf2Scalar(0.0)) {
      tf2Scalar s = tf2Sqrt(trace + tf2Scalar(1.0));
      temp[3] = s * tf2Scalar(0.5);
      s = tf2Scalar(0.5) / s;
      temp[0] = (m_el[2].y() - m_el[1].z()) * s;
      temp[1] = (m_el[0].z() - m_el[2].x()) * s;
      temp[2] = (m_el[1].x() - m_el[0].y()) * s;
    } else {
      // Start from the largest diagonal element for a well-conditioned square root.
      const int i = m_el[0].x() < m_el[1].y() ? (m_el[1].y() < m_el[2].z() ? 2 : 1) :
        (m_el[0].x() < m_el[2].z() ? 2 : 0);
      const int j = (i + 1) % 3;
      const int k = (i + 2) % 3;
      tf2Scalar s = tf2Sqrt(m_el[i][i] - m_el[j][j] - m_el[k][k] + tf2Scalar(1.0));
      temp[i] = s * tf2Scalar(0.5);
      s = tf2Scalar(0.5) / s;
      temp[3] = (m_el[k][j] - m_el[j][k]) * s;
      temp[j] = (m_el[j][i] + m_el[i][j]) * s;
      temp[k] = (m_el[k][i] + m_el[i][k]) * s;
    }
    q.setValue(temp[0], temp[1], temp[2], temp[3]);
  }

  /// Euler angles, yaw about Z, pitch about Y, roll about X. Of the two solutions, the first has
  /// pitch in [-pi/2, pi/2]. At a pitch of +-pi/2 yaw is 0 and roll takes the whole turn.
  void getEulerYPR(
    tf2Scalar & yaw, tf2Scalar & pitch, tf2Scalar & roll,
    unsigned int solution_number = 1) const
  {
    struct Euler
    {
      tf2Scalar yaw;
      tf2Scalar pitch;
      tf2Scalar roll;
    };
    Euler first;
    Euler second;
    if (tf2Fabs(m_el[2].x()) >= 1) {
      first.yaw = 0;
      second.yaw = 0;
      const tf2Scalar delta = tf2Atan2(m_el[2].y(), m_el[2].z());
      // m20 = -sin(pitch): negative means pitched down to +pi/2.
      first.pitch = m_el[2].x() < 0 ? TF2SIMD_HALF_PI : -TF2SIMD_HALF_PI;
      second.pitch = first.pitch;
      first.roll = delta;
      second.roll = delta;
    } else {
      first.pitch = -tf2Asin(m_el[2].x());
      second.pitch = TF2SIMD_PI - first.pitch;
      const tf2Scalar c1 = tf2Cos(first.pitch);
      const tf2Scalar c2 = tf2Cos(second.pitch);
      first.roll = tf2Atan2(m_el[2].y() / c1, m_el[2].z() / c1);
      second.roll = tf2Atan2(m_el[2].y() / c2, m_el[2].z() / c2);
      first.yaw = tf2Atan2(m_el[1].x() / c1, m_el[0].x() / c1);
      second.yaw = tf2Atan2(m_el[1].x() / c2, m_el[0].x() / c2);
    }
    const Euler & chosen = solution_number == 1 ? first : second;
    yaw = chosen.yaw;
    pitch = chosen.pitch;
    roll = chosen.roll;
  }

  void getRPY(
    tf2Scalar & roll, tf2Scalar & pitch, tf2Scalar & yaw,
    unsigned int solution_number = 1) const
  {
    getEulerYPR(yaw, pitch, roll, solution_number);
  }

  Matrix3x3 scaled(const Vector3 & s) const
  {
    return Matrix3x3(
      m_el[0].x() * s.x(), m_el[0].y() * s.y(), m_el[0].z() * s.z(),
      m_el[1].x() * s.x(), m_el[1].y() * s.y(), m_el[1].z() * s.z(),
      m_el[2].x() * s.x(), m_el[2].y() * s.y(), m_el[2].z() * s.z());
  }

  tf2Scalar determinant() const {return tf2Triple((*this)[0], (*this)[1], (*this)[2]);}

  Matrix3x3 adjoint() const
  {
    return Matrix3x3(
      cofac(1, 1, 2, 2), cofac(0, 2, 2, 1), cofac(0, 1, 1, 2),
      cofac(1, 2, 2, 0), cofac(0, 0, 2, 2), cofac(0, 2, 1, 0),
      cofac(1, 0, 2, 1), cofac(0, 1, 2, 0), cofac(0, 0, 1, 1));
  }

  Matrix3x3 absolute() const
  {
    return Matrix3x3(
      tf2Fabs(m_el[0].x()), tf2Fabs(m_el[0].y()), tf2Fabs(m_el[0].z()),
      tf2Fabs(m_el[1].x()), tf2Fabs(m_el[1].y()), tf2Fabs(m_el[1].z()),
      tf2Fabs(m_el[2].x()), tf2Fabs(m_el[2].y()), tf2Fabs(m_el[2].z()));
  }

  Matrix3x3 transpose() const
  {
    return Matrix3x3(
      m_el[0].x(), m_el[1].x(), m_el[2].x(),
      m_el[0].y(), m_el[1].y(), m_el[2].y(),
      m_el[0].z(), m_el[1].z(), m_el[2].z());
  }

  Matrix3x3 inverse() const
  {
    const Vector3 co(cofac(1, 1, 2, 2), cofac(1, 2, 2, 0), cofac(1, 0, 2, 1));
    const tf2Scalar s = tf2Scalar(1.0) / m_el[0].dot(co);
    return Matrix3x3(
      co.x() * s, cofac(0, 2, 2, 1) * s, cofac(0, 1, 1, 2) * s,
      co.y() * s, cofac(0, 0, 2, 2) * s, cofac(0, 2, 1, 0) * s,
      co.z() * s, cofac(0, 1, 2, 0) * s, cofac(0, 0, 1, 1) * s);
  }

  /// transpose() * m
  Matrix3x3 transposeTimes(const Matrix3x3 & m) const {return transpose() * m;}
  /// this * m.transpose()
  Matrix3x3 timesTranspose(const Matrix3x3 & m) const;

  tf2Scalar tdotx(const Vector3 & v) const
  {
    return m_el[0].x() * v.x() + m_el[1].x() * v.y() + m_el[2].x() * v.z();
  }
  tf2Scalar tdoty(const Vector3 & v) const
  {
    return m_el[0].y() * v.x() + m_el[1].y() * v.y() + m_el[2].y() * v.z();
  }
  tf2Scalar tdotz(const Vector3 & v) const
  {
    return m_el[0].z() * v.x() + m_el[1].z() * v.y() + m_el[2].z() * v.z();
  }

  tf2Scalar cofac(int r1, int c1, int r2, int c2) const
  {
    return m_el[r1][c1] * m_el[r2][c2] - m_el[r1][c2] * m_el[r2][c1];
  }

  friend Matrix3x3 operator*(const Matrix3x3 & a, const Matrix3x3 & b)
  {
    Matrix3x3 product = a;
    product *= b;
    return product;
  }

private:
  Vector3 m_el[3];
};

inline Vector3 operator*(const Matrix3x3 & m, const Vector3 & v)
{
  return Vector3(m[0].dot(v), m[1].dot(v), m[2].dot(v));
}

inline Vector3 operator*(const Vector3 & v, const Matrix3x3 & m)
{
  return Vector3(m.tdotx(v), m.tdoty(v), m.tdotz(v));
}

inline Matrix3x3 Matrix3x3::timesTranspose(const Matrix3x3 & m) const
{
  return *this * m.transpose();
}

inline bool operator==(const Matrix3x3 & a, const Matrix3x3 & b)
{
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

}  // namespace tf2

#endif  // TF2__LINEARMATH__MATRIX3X3_H_
