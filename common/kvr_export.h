// Calling convention and visibility of the libraries' exported functions.
// On Windows the module-definition files decide names and ordinals; on Linux
// only functions marked KVR_EXPORT leave a shared library.
#pragma once

#if defined(_WIN32)
#define KVR_STDCALL __stdcall
#define KVR_EXPORT
#else
#define KVR_STDCALL
#define KVR_EXPORT __attribute__((visibility("default")))
#endif

#define KVR_API(ret) extern "C" KVR_EXPORT ret KVR_STDCALL
