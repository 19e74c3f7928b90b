// The machine part of jni.h for Windows, which the JDK on the build machine
// lacks: 32-bit jint, 64-bit jlong, signed 8-bit jbyte, and the stdcall
// convention that Windows JVMs use for every JNI function.
#ifndef ORNWICK_PLATFORM_WINDOWS_JNI_MD_H
#define ORNWICK_PLATFORM_WINDOWS_JNI_MD_H

// The library's exports and their ordinals are fixed by its module-definition
// file alone. Marking the entry points as well would make MinGW export them a
// second time, under its own spelling of the names.
#define JNIEXPORT
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef long jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
