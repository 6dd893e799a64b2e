/*
 * Fixes the scalar type to double and wraps the standard math functions for the vector, quaternion
 * and transform code. Angles are in radians, apart from the two degree conversions. The wrappers
 * pass straight through to the standard library, except that the inverse sine and cosine first
 * limit their argument.
 */
#ifndef TF2__LINEARMATH__SCALAR_H_
#define TF2__LINEARMATH__SCALAR_H_

#include <cfloat>
#include <cmath>

typedef double tf2Scalar;

#define TF2SIMD_PI tf2Scalar(3.1415926535897932384626433832795029)
#define TF2SIMD_2_PI (tf2Scalar(2.0) * TF2SIMD_PI)
#define TF2SIMD_HALF_PI (TF2SIMD_PI * tf2Scalar(0.5))
#define TF2SIMD_RADS_PER_DEG (TF2SIMD_2_PI / tf2Scalar(360.0))
#define TF2SIMD_DEGS_PER_RAD (tf2Scalar(360.0) / TF2SIMD_2_PI)
#define TF2SIMD_EPSILON DBL_EPSILON
// The largest finite double, so a true infinity still compares greater than it.
#define TF2SIMD_INFINITY DBL_MAX

#define TF2SIMD_FORCE_INLINE inline
#define TF2_PUBLIC

inline tf2Scalar tf2Sqrt(tf2Scalar x) {return std::sqrt(x);}
inline tf2Scalar tf2Fabs(tf2Scalar x) {return std::fabs(x);}
inline tf2Scalar tf2Cos(tf2Scalar x) {return std::cos(x);}
inline tf2Scalar tf2Sin(tf2Scalar x) {return std::sin(x);}
inline tf2Scalar tf2Tan(tf2Scalar x) {return std::tan(x);}
inline tf2Scalar tf2Atan(tf2Scalar x) {return std::atan(x);}
inline tf2Scalar tf2Atan2(tf2Scalar y, tf2Scalar x) {return std::atan2(y, x);}
inline tf2Scalar tf2Exp(tf2Scalar x) {return std::exp(x);}
inline tf2Scalar tf2Log(tf2Scalar x) {return std::log(x);}
inline tf2Scalar tf2Pow(tf2Scalar x, tf2Scalar y) {return std::pow(x, y);}
inline tf2Scalar tf2Fmod(tf2Scalar x, tf2Scalar y) {return std::fmod(x, y);}

// Rounding can push a cosine or sine just past +-1; the inverse functions clamp instead of NaN.
inline tf2Scalar tf2Acos(tf2Scalar x)
{
  // NaN fails both comparisons and passes through; 1.0000000000000002 becomes 1 and gives an angle
  // of 0.
  if (x < tf2Scalar(-1)) {x = tf2Scalar(-1);}
  if (x > tf2Scalar(1)) {x = tf2Scalar(1);}
  return std::acos(x);
}

inline tf2Scalar tf2Asin(tf2Scalar x)
{
  if (x < tf2Scalar(-1)) {x = tf2Scalar(-1);}
  if (x > tf2Scalar(1)) {x = tf2Scalar(1);}
  return std::asin(x);
}

inline bool tf2FuzzyZero(tf2Scalar x) {return tf2Fabs(x) < TF2SIMD_EPSILON;}
// Tests one value against the band [-eps, eps], ends included; to compare two numbers, pass their
// difference as a.
inline bool tf2Equal(tf2Scalar a, tf2Scalar eps) {return (a <= eps) && !(a < -eps);}
inline tf2Scalar tf2Radians(tf2Scalar x) {return x * TF2SIMD_RADS_PER_DEG;}
inline tf2Scalar tf2Degrees(tf2Scalar x) {return x * TF2SIMD_DEGS_PER_RAD;}

/// Brings an angle into [-pi, pi].
inline tf2Scalar tf2NormalizeAngle(tf2Scalar angle)
{
  // The remainder keeps the sign of the input and is smaller than a full turn, so one correction
  // below is enough: 3.5pi leaves 1.5pi, which becomes -0.5pi.
  angle = tf2Fmod(angle, TF2SIMD_2_PI);
  if (angle < -TF2SIMD_PI) {
    return angle + TF2SIMD_2_PI;
  }
  if (angle > TF2SIMD_PI) {
    return angle - TF2SIMD_2_PI;
  }
  return angle;
}

#endif  // TF2__LINEARMATH__SCALAR_H_
