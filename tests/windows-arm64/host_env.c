#include "host_env.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

void* HostAlloc(size_t size)
{
    return HeapAlloc(GetProcessHeap(), 0, size != 0 ? size : 1);
}

void HostFree(void* block)
{
    HeapFree(GetProcessHeap(), 0, block);
}

void CopyBytes(char* to, const char* from, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        to[i] = from[i];
}

// Strings live as long as the process: a test's few kilobytes.
jstring HostString(const char* bytes, size_t size)
{
    struct HostStringData* string = HostAlloc(sizeof *string);
    string->size = size;
    string->bytes = HostAlloc(size + 1);
    CopyBytes(string->bytes, bytes, size);
    string->bytes[size] = '\0';
    return (jstring)string;
}

const struct HostStringData* HostStringOf(jstring string)
{
    return (const struct HostStringData*)string;
}

int SameString(const struct HostStringData* string, const char* bytes, size_t size)
{
    if (string == NULL || string->size != size)
        return 0;
    for (size_t i = 0; i < size; ++i)
        if (string->bytes[i] != bytes[i])
            return 0;
    return 1;
}

static struct HostEnv* EnvOf(JNIEnv* env)
{
    return (struct HostEnv*)env;
}

void HostLog(struct HostEnv* env, const char* name)
{
    if (env->logCount < HostLogCapacity)
        env->log[env->logCount] = name;
    ++env->logCount;
}

// Each buffer an exact-size copy, its first bytes before it saying whose it
// is, so that a release of anything else is seen.
struct Chars {
    jstring string;
    char bytes[];
};

static const char* JNICALL GetStringUTFChars(JNIEnv* jni, jstring string, jboolean* isCopy)
{
    struct HostEnv* env = EnvOf(jni);
    HostLog(env, "GetStringUTFChars");
    if (env->failGetChars)
        return NULL;
    const struct HostStringData* data = HostStringOf(string);
    struct Chars* chars = HostAlloc(sizeof *chars + data->size + 1);
    chars->string = string;
    CopyBytes(chars->bytes, data->bytes, data->size + 1);
    ++env->charsTaken;
    if (isCopy != NULL)
        *isCopy = JNI_TRUE;
    return chars->bytes;
}

static void JNICALL ReleaseStringUTFChars(JNIEnv* jni, jstring string, const char* bytes)
{
    struct HostEnv* env = EnvOf(jni);
    HostLog(env, "ReleaseStringUTFChars");
    struct Chars* chars = (struct Chars*)(bytes - offsetof(struct Chars, bytes));
    if (bytes == NULL || chars->string != string) {
        ++env->badReleases;
        return;
    }
    chars->string = NULL;
    HostFree(chars);
    ++env->charsGivenBack;
}

static jstring JNICALL NewStringUTF(JNIEnv* jni, const char* utf)
{
    struct HostEnv* env = EnvOf(jni);
    HostLog(env, "NewStringUTF");
    if (env->failNewString)
        return NULL;
    ++env->stringsMade;
    size_t size = 0;
    while (utf[size] != '\0')
        ++size;
    return HostString(utf, size);
}

// UTF-16 units as the JVM's modified UTF-8 writes them: U+0000 as C0 80,
// each half of a surrogate pair on its own, in three bytes.
static jstring JNICALL NewString(JNIEnv* jni, const jchar* units, jsize length)
{
    struct HostEnv* env = EnvOf(jni);
    HostLog(env, "NewString");
    if (env->failNewString)
        return NULL;
    ++env->stringsMade;
    char* utf = HostAlloc((size_t)length * 3);
    size_t size = 0;
    for (jsize i = 0; i < length; ++i) {
        const unsigned unit = units[i];
        if (unit != 0 && unit < 0x80) {
            utf[size++] = (char)unit;
        } else if (unit < 0x800) {
            utf[size++] = (char)(0xC0 | unit >> 6);
            utf[size++] = (char)(0x80 | (unit & 0x3F));
        } else {
            utf[size++] = (char)(0xE0 | unit >> 12);
            utf[size++] = (char)(0x80 | (unit >> 6 & 0x3F));
            utf[size++] = (char)(0x80 | (unit & 0x3F));
        }
    }
    const jstring string = HostString(utf, size);
    HostFree(utf);
    return string;
}

void InitHostEnv(struct HostEnv* env)
{
    char* bytes = (char*)env;
    for (size_t i = 0; i < sizeof *env; ++i)
        bytes[i] = 0;
    env->table.GetStringUTFChars = GetStringUTFChars;
    env->table.ReleaseStringUTFChars = ReleaseStringUTFChars;
    env->table.NewStringUTF = NewStringUTF;
    env->table.NewString = NewString;
    env->functions = &env->table;
}

JNIEnv* HostJniEnv(struct HostEnv* env)
{
    return (JNIEnv*)env;
}

int ReleasedAll(const struct HostEnv* env)
{
    return env->charsTaken == env->charsGivenBack && env->badReleases == 0;
}
