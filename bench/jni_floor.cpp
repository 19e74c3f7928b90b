// The JNI string floor: what any native that takes a Java string and hands
// one back pays, and nothing else. It takes the argument's characters as the
// entry points do and makes a string of the length asked for (the length of
// a protected text, or of the text it recovers). Bench only, never shipped.
#include <jni.h>

#include <cstring>

namespace {

// Holds the longest result the benchmark asks for, with room to spare.
constexpr jint LongestResult = 16384;

} // namespace

extern "C" JNIEXPORT jstring JNICALL Java_com_quelbrin_ornwick_bench_JniFloor_floor(JNIEnv* env, jclass,
                                                                                   jstring argument,
                                                                                   jint resultLength)
{
    if (argument == nullptr || resultLength < 0 || resultLength > LongestResult)
        return nullptr;
    const char* chars = env->GetStringUTFChars(argument, nullptr);
    if (chars == nullptr)
        return nullptr;
    // The entry points measure the characters too.
    jstring result = nullptr;
    if (std::strlen(chars) <= static_cast<std::size_t>(LongestResult)) {
        char text[LongestResult + 1];
        std::memset(text, 'A', static_cast<std::size_t>(resultLength));
        text[resultLength] = '\0';
        result = env->NewStringUTF(text);
    }
    env->ReleaseStringUTFChars(argument, chars);
    return result;
}
