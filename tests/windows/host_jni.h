// The host's own JNIEnv, handed to the DLL's entry points the way a JVM hands
// one to a native method. Its function table holds only the four string
// functions the bridge may use; every other entry is null, so that any other
// call crashes the host. It counts what it hands out and what comes back.
//
// One HostJni serves one thread, as a JNIEnv does.
#pragma once

#include <jni.h>

#include <deque>
#include <map>
#include <string>

struct HostJni;

// A JNIEnv's layout: the function table first. The host rides behind it.
struct HostJniEnv {
    const JNINativeInterface_* functions;
    HostJni* host;
};

struct HostJni {
    JNINativeInterface_ table{};
    HostJniEnv env{};
    std::deque<std::string> strings; // each jstring points to one, in modified UTF-8
    std::map<const char*, jstring> charsOut; // handed out by GetStringUTFChars, not yet given back

    int charsTaken = 0;
    int charsGivenBack = 0;
    int strangeReleases = 0; // characters given back that this string never handed out
    int stringsMade = 0; // by NewStringUTF
    int stringsMadeFromUtf16 = 0; // by NewString
};

void InitHostJni(HostJni& jni);
JNIEnv* EnvOf(HostJni& jni);

// A Java string whose modified UTF-8 form is utf.
jstring JavaString(HostJni& jni, const std::string& utf);
// The modified UTF-8 form of a string the host made.
const std::string& Utf(jstring string);
