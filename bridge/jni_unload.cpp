// The library's unload, on Linux alone: the JVM calls JNI_OnUnload when the
// class loader that loaded this copy of the library has been collected, just
// before it unloads it (never as the JVM exits). What the sealing layer kept
// for the process goes with it, so that a redeploy leaves nothing behind.
#include "platform/linux/unload.h"

#include <jni.h>

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM*, void*)
{
    ReleaseSealingLayer();
}
