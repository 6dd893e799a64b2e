#ifndef VELKARON_HARDWARE__HARDWARE_INFORMATION_H_
#define VELKARON_HARDWARE__HARDWARE_INFORMATION_H_

#if defined(VELKARON_HARDWARE_BUILDING)
#define VELKARON_HARDWARE_API __attribute__((visibility("default")))
#else
#define VELKARON_HARDWARE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque handle on the robot's hardware information. */
typedef struct VelkaronHardwareInformation VelkaronHardwareInformation;

/* Reads the hardware information once. Returns NULL only when memory runs out. */
VELKARON_HARDWARE_API VelkaronHardwareInformation * VelkaronHardwareInformation_create(void);

/* The robot's hardware UUID as a zero-terminated text, normally 32 hexadecimal digits.
 * Never NULL: a robot without an id (or a NULL handle) gives the empty text.
 * The text belongs to the handle and stays valid until VelkaronHardwareInformation_destroy. */
VELKARON_HARDWARE_API const char * VelkaronHardwareInformation_get_uuid(
  const VelkaronHardwareInformation * info);

/* Releases the handle; NULL is accepted. */
VELKARON_HARDWARE_API void VelkaronHardwareInformation_destroy(VelkaronHardwareInformation * info);

#ifdef __cplusplus
}
#endif

#endif  /* VELKARON_HARDWARE__HARDWARE_INFORMATION_H_ */
