/* Export and linkage helpers of the SDK support libraries' public headers. */
#ifndef SDK_EXPORT_H
#define SDK_EXPORT_H

#define SDK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define SDK_BEGIN_DECLS extern "C" {
#define SDK_END_DECLS }
#else
#define SDK_BEGIN_DECLS
#define SDK_END_DECLS
#endif

#endif
