/*
 * Builds a JNIEnv whose table leads back to the HostJni behind it, so that plain callbacks with no
 * state of their own can reach their record. Strings live in that record and a jstring is merely
 * the address of one. Character buffers are tracked from the moment they are taken until they are
 * released, and InitHostJni has to run before EnvOf is of use.
 */
#include "tests/windows/host_jni.h"

#include "tests/support/modified_utf8.h"

#include <cstring>

namespace {

HostJni& HostOf(JNIEnv* env)
{
    // Works because the table pointer is the first member of HostJniEnv, as it is in a JNIEnv.
    return *reinterpret_cast<HostJniEnv*>(env)->host;
}

const char* JNICALL HostGetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy)
{
    HostJni& jni = HostOf(env);
    const std::string& utf = Utf(string);
    // A fresh copy for each call, so two takes of one string have different addresses and must
    // each be released.
    char* chars = new char[utf.size() + 1];
    std::memcpy(chars, utf.c_str(), utf.size() + 1);
    jni.charsOut[chars] = string;
    ++jni.charsTaken;
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    return chars;
}

void JNICALL HostReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars)
{
    HostJni& jni = HostOf(env);
    const auto out = jni.charsOut.find(chars);
    // A mismatched release frees nothing, and the buffer stays listed in charsOut.
    if (out == jni.charsOut.end() || out->second != string) {
        ++jni.strangeReleases;
        return;
    }
    jni.charsOut.erase(out);
    delete[] chars;
    ++jni.charsGivenBack;
}

jstring JNICALL HostNewStringUTF(JNIEnv* env, const char* utf)
{
    HostJni& jni = HostOf(env);
    ++jni.stringsMade;
    return JavaString(jni, utf);
}

jstring JNICALL HostNewString(JNIEnv* env, const jchar* units, jsize length)
{
    HostJni& jni = HostOf(env);
    ++jni.stringsMadeFromUtf16;
    return JavaString(jni, ModifiedUtf8Of(units, length));
}

} // namespace

void InitHostJni(HostJni& jni)
{
    jni.table = JNINativeInterface_{};
    jni.table.GetStringUTFChars = HostGetStringUTFChars;
    jni.table.ReleaseStringUTFChars = HostReleaseStringUTFChars;
    jni.table.NewStringUTF = HostNewStringUTF;
    jni.table.NewString = HostNewString;
    // The env points into jni itself, so jni must stay where it is from here on.
    jni.env = HostJniEnv{&jni.table, &jni};
}

JNIEnv* EnvOf(HostJni& jni)
{
    return reinterpret_cast<JNIEnv*>(&jni.env);
}

jstring JavaString(HostJni& jni, const std::string& utf)
{
    // A deque keeps its elements in place when it grows at the end, so earlier jstrings stay
    // valid.
    jni.strings.push_back(utf);
    return reinterpret_cast<jstring>(&jni.strings.back());
}

const std::string& Utf(jstring string)
{
    return *reinterpret_cast<const std::string*>(string);
}
