/* A stand-in libimagewright.so of another version, for the program's
 * version check. */
#include <stdint.h>

int32_t KSIMGVer(void) { return (int32_t)FAKE_KS_VERSION; }
int32_t KSCreateImage(void* record) { (void)record; return -4; }
int32_t KSCreateMulti(void* record) { (void)record; return -4; }
int32_t KSViewImage(void* record) { (void)record; return 0; }
