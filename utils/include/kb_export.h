/* Export and linkage helpers of the SDK support libraries' public headers. */
#ifndef KB_EXPORT_H
#define KB_EXPORT_H

#define KB_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
#define KB_BEGIN_DECLS extern "C" {
#define KB_END_DECLS }
#else
#define KB_BEGIN_DECLS
#define KB_END_DECLS
#endif

#endif
