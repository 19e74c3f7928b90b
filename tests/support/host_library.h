// OrnwickJava.dll as a JVM of this build's width binds it: loaded with
// LoadLibrary, each native method found by the first of the names the JVM
// tries that the DLL exports.
#pragma once

#include <jni.h>

#include <string>
#include <vector>

typedef jstring(JNICALL* NativeMethod)(JNIEnv*, jclass, jstring);

struct BoundNative {
    NativeMethod function = nullptr;
    std::string name; // the name it was found by
};

struct OrnwickLibrary {
    void* module = nullptr; // HMODULE
    BoundNative protect;
    BoundNative unprotect;
};

// The names a JVM of this width tries for a native String method(String) of
// com.quelbrin.ornwick.OrnwickJava, in the order it tries them.
std::vector<std::string> JvmLookupNames(const std::string& method);

// Loads the DLL at path (slashes or backslashes) and binds both methods;
// false, with the reason in error, when either step fails.
bool LoadOrnwick(const std::string& path, OrnwickLibrary& library, std::string& error);

// Calls a bound method as a JVM calls a static native one: with the thread's
// JNIEnv, the class (never read, so any handle will do) and the argument.
jstring CallNative(const BoundNative& native, JNIEnv* env, jstring argument);

// The library that main() loaded for the tests.
OrnwickLibrary& TheOrnwickLibrary();
