/*
 * Fills a JNI function table with string functions that log each call and work on a FakeJni found
 * through the JNIEnv pointer. A jstring here is the address of a std::string in the fake's deque,
 * so TextOf needs only a cast. InitFakeJni must run before Env's pointer is used.
 */
#include "tests/support/fake_jni.h"

#include "tests/support/call_log.h"
#include "tests/support/modified_utf8.h"

#include <cstring>

namespace {

FakeJni& FakeOf(JNIEnv* env)
{
    // Holds only for a pointer that Env made, which is really the address of a FakeJniEnv.
    return *reinterpret_cast<FakeJniEnv*>(env)->fake;
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy)
{
    FakeJni& fake = FakeOf(env);
    CallLog().push_back("GetStringUTFChars");
    if (fake.failGetChars)
        return nullptr;
    // An exact-size copy, so that a read past the zero byte is caught.
    const std::string& text = TextOf(string);
    char* chars = new char[text.size() + 1];
    std::memcpy(chars, text.c_str(), text.size() + 1);
    // Keyed by the characters' address, so taking one string twice gives two entries, each needing
    // its own release.
    fake.outstanding[chars] = string;
    ++fake.charsTaken;
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    return chars;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars)
{
    FakeJni& fake = FakeOf(env);
    CallLog().push_back("ReleaseStringUTFChars");
    auto it = fake.outstanding.find(chars);
    // Both the characters and the string must match; a mismatch is counted and nothing is deleted.
    if (it == fake.outstanding.end() || it->second != string) {
        ++fake.badReleases;
        return;
    }
    fake.outstanding.erase(it);
    delete[] chars;
    ++fake.charsGivenBack;
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* utf)
{
    FakeJni& fake = FakeOf(env);
    CallLog().push_back("NewStringUTF");
    if (fake.failNewString)
        return nullptr;
    fake.madeStrings.push_back(utf);
    return MakeJavaString(fake, utf);
}

jstring JNICALL NewString(JNIEnv* env, const jchar* units, jsize length)
{
    FakeJni& fake = FakeOf(env);
    CallLog().push_back("NewString");
    if (fake.failNewStringUtf16)
        return nullptr;
    // Converted to modified UTF-8 first, so both ways of making a string leave comparable records.
    fake.madeStrings.push_back(ModifiedUtf8Of(units, length));
    return MakeJavaString(fake, fake.madeStrings.back());
}

} // namespace

void InitFakeJni(FakeJni& fake)
{
    fake.table = JNINativeInterface_{};
    fake.table.GetStringUTFChars = GetStringUTFChars;
    fake.table.ReleaseStringUTFChars = ReleaseStringUTFChars;
    fake.table.NewStringUTF = NewStringUTF;
    fake.table.NewString = NewString;
    fake.env.functions = &fake.table;
    // The fake now holds pointers into itself, so a copy of it would still lead back to this one.
    fake.env.fake = &fake;
}

JNIEnv* Env(FakeJni& fake)
{
    return reinterpret_cast<JNIEnv*>(&fake.env);
}

jstring MakeJavaString(FakeJni& fake, const std::string& utf)
{
    // A deque's push_back leaves its elements where they are, so earlier handles stay valid; a
    // vector could move them.
    fake.strings.push_back(utf);
    return reinterpret_cast<jstring>(&fake.strings.back());
}

const std::string& TextOf(jstring string)
{
    return *reinterpret_cast<const std::string*>(string);
}
