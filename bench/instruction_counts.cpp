// The window whose instructions callgrind counts, marked from Java
// (InstructionCounts.java): counting is turned on and off on the calling
// thread alone, so the JVM's other threads (the compilers, the collector)
// stay out of the count. Bench only, never shipped; outside valgrind the
// requests do nothing.
#include <jni.h>

#include <valgrind/callgrind.h>

extern "C" JNIEXPORT void JNICALL Java_com_quelbrin_ornwick_bench_InstructionCounts_begin(JNIEnv*, jclass)
{
    CALLGRIND_TOGGLE_COLLECT;
}

extern "C" JNIEXPORT void JNICALL Java_com_quelbrin_ornwick_bench_InstructionCounts_end(JNIEnv* env, jclass,
                                                                                       jstring name)
{
    CALLGRIND_TOGGLE_COLLECT;
    const char* chars = env->GetStringUTFChars(name, nullptr);
    if (chars == nullptr)
        return;
    CALLGRIND_DUMP_STATS_AT(chars);
    env->ReleaseStringUTFChars(name, chars);
}
