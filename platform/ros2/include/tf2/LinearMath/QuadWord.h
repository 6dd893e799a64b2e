/*
 * Keeps four scalars in one array that the named accessors, the pointer conversions and derived
 * classes all share. A default-built object holds zeros, and the three-value constructor and
 * setter also zero the fourth element. No range or unit-length rule is applied here, so a derived
 * class has to keep its own.
 */
#ifndef TF2__LINEARMATH__QUADWORD_H_
#define TF2__LINEARMATH__QUADWORD_H_

#include "tf2/LinearMath/MinMax.h"
#include "tf2/LinearMath/Scalar.h"

namespace tf2
{

/// Four scalars; the base of Quaternion.
class QuadWord
{
public:
  QuadWord() = default;
  QuadWord(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  : m_floats{x, y, z, tf2Scalar(0)} {}
  QuadWord(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  : m_floats{x, y, z, w} {}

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

  // Lets an object be indexed like an array, q[0] to q[3] for x to w, with no bounds check. The
  // pointer is valid as long as the object lives.
  operator tf2Scalar *() {return &m_floats[0];}
  operator const tf2Scalar *() const {return &m_floats[0];}

  // Exact comparison of all four elements; q and -q differ here even where both stand for the same
  // rotation.
  bool operator==(const QuadWord & other) const
  {
    return m_floats[0] == other.m_floats[0] && m_floats[1] == other.m_floats[1] &&
           m_floats[2] == other.m_floats[2] && m_floats[3] == other.m_floats[3];
  }
  bool operator!=(const QuadWord & other) const {return !(*this == other);}

  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z)
  {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = 0;
  }
  void setValue(const tf2Scalar & x, const tf2Scalar & y, const tf2Scalar & z, const tf2Scalar & w)
  {
    m_floats[0] = x;
    m_floats[1] = y;
    m_floats[2] = z;
    m_floats[3] = w;
  }

  // Works element by element, w included, so the result can mix values from both operands.
  void setMax(const QuadWord & other)
  {
    for (int i = 0; i < 4; ++i) {tf2SetMax(m_floats[i], other.m_floats[i]);}
  }
  void setMin(const QuadWord & other)
  {
    for (int i = 0; i < 4; ++i) {tf2SetMin(m_floats[i], other.m_floats[i]);}
  }

protected:
  tf2Scalar m_floats[4] = {0, 0, 0, 0};
};

}  // namespace tf2

#endif  // TF2__LINEARMATH__QUADWORD_H_
