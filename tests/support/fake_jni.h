// A JNIEnv whose function table holds only the four string functions the
// bridge may use; every other entry is null, so any other call crashes the
// test. It counts every acquire and release and can be made to fail.
#pragma once

#include <jni.h>

#include <deque>
#include <map>
#include <string>

struct FakeJni;

// The layout a JNIEnv has: the function table first. The fake rides behind it.
struct FakeJniEnv {
    const JNINativeInterface_* functions;
    FakeJni* fake;
};

struct FakeJni {
    // Behaviour.
    bool failGetChars = false; // GetStringUTFChars returns null
    bool failNewString = false; // NewStringUTF returns null
    bool failNewStringUtf16 = false; // NewString returns null

    // What happened.
    int charsTaken = 0;
    int charsGivenBack = 0;
    int badReleases = 0; // releases of characters this string never gave out
    std::deque<std::string> madeStrings; // the text of each NewStringUTF and NewString call, in modified UTF-8

    // Internals: the strings that jstring handles point to, and the
    // characters handed out and not yet given back (pointer -> string).
    JNINativeInterface_ table{};
    FakeJniEnv env{};
    std::deque<std::string> strings;
    std::map<const char*, jstring> outstanding;
};

void InitFakeJni(FakeJni& fake);
JNIEnv* Env(FakeJni& fake);

// A Java string whose modified UTF-8 form is utf.
jstring MakeJavaString(FakeJni& fake, const std::string& utf);
// The modified UTF-8 form of a string that the fake made.
const std::string& TextOf(jstring string);
