#include "tests/support/fake_jni.h"

#include <cstring>

namespace {

FakeJni& FakeOf(JNIEnv* env)
{
    return *reinterpret_cast<FakeJniEnv*>(env)->fake;
}

// UTF-16 units as the JVM's modified UTF-8 writes them: U+0000 as C0 80, and
// each half of a surrogate pair on its own, in three bytes.
std::string ModifiedUtf8(const jchar* units, jsize length)
{
    std::string utf;
    for (jsize i = 0; i < length; ++i) {
        const unsigned unit = units[i];
        if (unit != 0 && unit < 0x80) {
            utf.push_back(static_cast<char>(unit));
        } else if (unit < 0x800) {
            utf.push_back(static_cast<char>(0xC0 | unit >> 6));
            utf.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        } else {
            utf.push_back(static_cast<char>(0xE0 | unit >> 12));
            utf.push_back(static_cast<char>(0x80 | (unit >> 6 & 0x3F)));
            utf.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
        }
    }
    return utf;
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy)
{
    FakeJni& fake = FakeOf(env);
    fake.log->push_back("GetStringUTFChars");
    if (fake.failGetChars)
        return nullptr;
    // An exact-size copy, so that a read past the zero byte is caught.
    const std::string& text = TextOf(string);
    char* chars = new char[text.size() + 1];
    std::memcpy(chars, text.c_str(), text.size() + 1);
    fake.outstanding[chars] = string;
    ++fake.charsTaken;
    if (isCopy != nullptr)
        *isCopy = JNI_TRUE;
    return chars;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars)
{
    FakeJni& fake = FakeOf(env);
    fake.log->push_back("ReleaseStringUTFChars");
    auto it = fake.outstanding.find(chars);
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
    fake.log->push_back("NewStringUTF");
    if (fake.failNewString)
        return nullptr;
    fake.madeStrings.push_back(utf);
    return MakeJavaString(fake, utf);
}

jstring JNICALL NewString(JNIEnv* env, const jchar* units, jsize length)
{
    FakeJni& fake = FakeOf(env);
    fake.log->push_back("NewString");
    if (fake.failNewUtf16String)
        return nullptr;
    fake.madeUtf16Strings.emplace_back(units, units + length);
    return MakeJavaString(fake, ModifiedUtf8(units, length));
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
    fake.env.fake = &fake;
}

JNIEnv* Env(FakeJni& fake)
{
    return reinterpret_cast<JNIEnv*>(&fake.env);
}

jstring MakeJavaString(FakeJni& fake, const std::string& utf)
{
    fake.strings.push_back(utf);
    return reinterpret_cast<jstring>(&fake.strings.back());
}

const std::string& TextOf(jstring string)
{
    return *reinterpret_cast<const std::string*>(string);
}
