/* Stand-in dashboard libraries for the binding's failure tests. FAKE_ABI sets
 * what the ABI function returns; FAKE_NO_ABI / FAKE_NO_FIND leave an export out. */
#include <stddef.h>

#define FAKE_EXPORT __attribute__((visibility("default")))

#ifndef FAKE_NO_ABI
FAKE_EXPORT int tarnwick_dashboard_abi(void) { return FAKE_ABI; }
#endif

#ifndef FAKE_NO_FIND
FAKE_EXPORT int tarnwick_dashboard_find(const char* path, const unsigned char** data, size_t* size,
                                        const char** content_type, const char** digest) {
    (void)path;
    (void)data;
    (void)size;
    (void)content_type;
    (void)digest;
    return 0;
}
#endif
