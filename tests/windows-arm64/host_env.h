// The C host's JNIEnv: a function table with the four string functions the
// bridge may use (GetStringUTFChars, ReleaseStringUTFChars, NewStringUTF,
// NewString) and nothing else, so that any other call crashes the test; it
// counts every acquire and release, logs each call's name and can be made to
// fail either call that can fail. One HostEnv serves one thread.
#pragma once

#include <jni.h>
#include <stddef.h>

enum { HostLogCapacity = 16 };

struct HostEnv {
    const struct JNINativeInterface_* functions; // first, as in a JNIEnv
    struct JNINativeInterface_ table;
    int failGetChars;
    int failNewString;
    int charsTaken;
    int charsGivenBack;
    int badReleases;
    int stringsMade;
    const char* log[HostLogCapacity];
    int logCount;
};

// A Java string of the host's: its modified UTF-8 bytes.
struct HostStringData {
    size_t size;
    char* bytes;
};

void InitHostEnv(struct HostEnv* env);
JNIEnv* HostJniEnv(struct HostEnv* env);
// Whether every character buffer handed out came back, once each.
int ReleasedAll(const struct HostEnv* env);
// Adds a call's name to env's log.
void HostLog(struct HostEnv* env, const char* name);

jstring HostString(const char* bytes, size_t size);
const struct HostStringData* HostStringOf(jstring string);
// Whether string (null for none) holds exactly these bytes.
int SameString(const struct HostStringData* string, const char* bytes, size_t size);

// Memory from the process heap, which the host has in place of a C runtime.
void* HostAlloc(size_t size);
void HostFree(void* block);
void CopyBytes(char* to, const char* from, size_t size);

// host.c's checks and output, the fault matrix (fault_matrix.c) and the
// version resource's check (version_resource.c).
int Check(int holds, const char* what, const char* which);
void Say(const char* text);
typedef jstring(JNICALL* HostNativeMethod)(JNIEnv*, jclass, jstring);
void FaultMatrix(void* module, HostNativeMethod protect, HostNativeMethod unprotect);
void VersionResource(void* module);
