// Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData: seals a Java string
// under the machine key and returns the blob as Base64 text, or null.
#include "com_quelbrin_ornwick_OrnwickJava.h"

#include "bridge/dpapi.h"
#include "bridge/sizes.h"
#include "bridge/text_scan.h"
#include "codec/base64.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// Whether unprotect can make the string of these characters again. Only a
// string of more than half the longest array can fail, and only when it
// holds a character beyond Latin-1, so shorter ones are not scanned.
bool ComesBack(const char* chars, std::size_t length)
{
    if (length <= JavaMaxArrayLength / 2)
        return true;
    const TextScan scan = ScanText(chars, length);
    return scan.form != TextForm::NotText && FitsInJavaString(scan.utf16Length, scan.latin1);
}

} // namespace

JNIEXPORT jstring JNICALL Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(JNIEnv* env, jclass,
                                                                                 jstring argument)
{
    if (argument == nullptr)
        return nullptr;
    const char* chars = env->GetStringUTFChars(argument, nullptr);
    if (chars == nullptr)
        return nullptr;

    jstring result = nullptr;
    DATA_BLOB DataIn = {0, nullptr};
    DATA_BLOB DataOut = {0, nullptr};

    // The terminating zero byte is sealed too, and the count must hold it:
    // a longer string is refused rather than sealed in part.
    const std::size_t length = std::strlen(chars);
    if (FitsInDword(static_cast<std::uint64_t>(length) + 1) && ComesBack(chars, length)) {
        DataIn.cbData = static_cast<DWORD>(length + 1);
        DataIn.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(chars));
        if (CryptProtectData(&DataIn, strDescription, nullptr, nullptr, nullptr, OrnwickProtectFlags, &DataOut)) {
            // Text longer than a Java string can hold is refused, not encoded.
            char* text = nullptr;
            if (ProtectedTextFitsInJavaString(DataOut.cbData))
                text = Base64Encode(DataOut.pbData, DataOut.cbData);
            if (text != nullptr) {
                result = env->NewStringUTF(text);
                ::operator delete(text);
            }
            LocalFree(DataOut.pbData);
        }
    }
    env->ReleaseStringUTFChars(argument, chars);
    return result;
}
