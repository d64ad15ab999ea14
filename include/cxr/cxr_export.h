/*
 * cxr_export.h - CXR_EXPORT marks the functions of the public C API.
 *
 * The library is built with hidden symbols: only the functions declared
 * with CXR_EXPORT in the public headers are seen from outside a shared
 * libcxr. Compiles as C11 and as C++.
 */
#ifndef CXR_CXR_EXPORT_H
#define CXR_CXR_EXPORT_H

#if defined(__GNUC__) || defined(__clang__)
#define CXR_EXPORT __attribute__((visibility("default")))
#else
#define CXR_EXPORT
#endif

#endif /* CXR_CXR_EXPORT_H */
