// Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData: opens protected
// text made by CryptProtectData and returns the string it sealed, or null.
#include "com_quelbrin_ornwick_OrnwickJava.h"

#include "bridge/dpapi.h"
#include "bridge/sizes.h"
#include "bridge/text_scan.h"
#include "codec/base64.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

// The plaintext followed by a zero byte, so that it ends as a C string whether
// or not the blob sealed one; null when it can't be had. The caller wipes and
// releases it.
char* TerminatedCopy(const DATA_BLOB& DataOut)
{
    const std::uint64_t size = static_cast<std::uint64_t>(DataOut.cbData) + 1;
    if (size > std::numeric_limits<std::size_t>::max())
        return nullptr;
    char* plain = static_cast<char*>(::operator new(static_cast<std::size_t>(size), std::nothrow));
    if (plain == nullptr)
        return nullptr;
    if (DataOut.cbData != 0)
        std::memcpy(plain, DataOut.pbData, DataOut.cbData);
    plain[DataOut.cbData] = '\0';
    return plain;
}

// The string of the plaintext up to its first zero byte, or null. Only text
// that NewStringUTF reads as it stands goes to it; standard UTF-8's 4-byte
// forms, which other programs seal, go as surrogate pairs to NewString; any
// other bytes, and text longer than a Java string, give null.
jstring NewJavaString(JNIEnv* env, const char* plain, std::size_t size)
{
    const TextScan scan = ScanText(plain, size);
    if (scan.form == TextForm::NotText || !FitsInJavaString(scan.utf16Length, scan.latin1))
        return nullptr;
    if (scan.form == TextForm::ModifiedUtf8)
        return env->NewStringUTF(plain);
    // At most JavaMaxArrayLength bytes, which even a 32-bit size_t holds.
    const std::size_t bytes = static_cast<std::size_t>(scan.utf16Length) * sizeof(jchar);
    jchar* units = static_cast<jchar*>(::operator new(bytes, std::nothrow));
    if (units == nullptr)
        return nullptr;
    TextToUtf16(plain, size, units);
    const jstring result = env->NewString(units, static_cast<jsize>(scan.utf16Length));
    SecureZeroMemory(units, bytes);
    ::operator delete(units);
    return result;
}

} // namespace

JNIEXPORT jstring JNICALL Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(JNIEnv* env, jclass,
                                                                                   jstring argument)
{
    if (argument == nullptr)
        return nullptr;
    const char* chars = env->GetStringUTFChars(argument, nullptr);
    if (chars == nullptr)
        return nullptr;

    jstring result = nullptr;
    LPWSTR strDesc = nullptr;
    DATA_BLOB DataIn = {0, nullptr};
    DATA_BLOB DataOut = {0, nullptr};

    // Text too long for a 32-bit count is refused rather than decoded in part.
    const std::size_t length = std::strlen(chars);
    if (FitsInDword(length)) {
        // DWORD is unsigned long on Windows, not the codec's uint32_t.
        std::uint32_t count = 0;
        DataIn.pbData = Base64Decode(chars, static_cast<std::uint32_t>(length), &count);
        DataIn.cbData = count;
    }
    if (DataIn.pbData != nullptr) {
        if (CryptUnprotectData(&DataIn, &strDesc, nullptr, nullptr, nullptr, OrnwickProtectFlags, &DataOut)) {
            LocalFree(strDesc);
            char* plain = TerminatedCopy(DataOut);
            if (plain != nullptr)
                result = NewJavaString(env, plain, DataOut.cbData);
            SecureZeroMemory(DataOut.pbData, DataOut.cbData);
            LocalFree(DataOut.pbData);
            if (plain != nullptr) {
                SecureZeroMemory(plain, DataOut.cbData);
                ::operator delete(plain);
            }
        }
        ::operator delete(DataIn.pbData);
    }
    env->ReleaseStringUTFChars(argument, chars);
    return result;
}
