// Under Wine: protect and unprotect through OrnwickJava.dll against the same
// work done with crypt32 directly (CryptProtectData + CryptBinaryToStringA;
// CryptStringToBinaryA + CryptUnprotectData), at 16, 256 and 4096 ASCII
// characters, a call of each by turns. The host's JNIEnv is as cheap as a
// JNIEnv can be: it hands out a string's characters in place and copies a new
// string into a buffer that it reuses, so what the DLL costs beyond crypt32
// is the DLL's own.
//
// Arguments: the DLL, the width's name (win32 or win64), the number of
// rounds. Prints Google Benchmark's JSON, as every harness of make bench
// writes it: <operation>/<dll|crypt32>/<characters>, the median nanoseconds
// per call.
#include "bridge/dpapi.h"
#include "tests/support/host_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <jni.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr DWORD ProtectFlags = CRYPTPROTECT_UI_FORBIDDEN | CRYPTPROTECT_LOCAL_MACHINE;

// A jstring of this host points to one of these.
struct HostString {
    std::string utf;
};

// The latest string made by NewStringUTF; the host calls from one thread.
HostString made;

const char* JNICALL GetChars(JNIEnv*, jstring string, jboolean* isCopy)
{
    if (isCopy != nullptr)
        *isCopy = JNI_FALSE;
    return reinterpret_cast<HostString*>(string)->utf.c_str();
}

void JNICALL ReleaseChars(JNIEnv*, jstring, const char*)
{
}

jstring JNICALL NewString(JNIEnv*, const char* utf)
{
    made.utf.assign(utf);
    return reinterpret_cast<jstring>(&made);
}

// crypt32 directly: the protected text of chars, or "" when sealing fails.
std::string ProtectDirectly(const char* chars)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(std::strlen(chars) + 1), reinterpret_cast<BYTE*>(const_cast<char*>(chars))};
    DATA_BLOB DataOut = {0, nullptr};
    if (!CryptProtectData(&DataIn, strDescription, nullptr, nullptr, nullptr, ProtectFlags, &DataOut))
        return std::string();
    constexpr DWORD Format = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    DWORD length = 0;
    std::string text;
    if (CryptBinaryToStringA(DataOut.pbData, DataOut.cbData, Format, nullptr, &length)) {
        text.resize(length);
        if (!CryptBinaryToStringA(DataOut.pbData, DataOut.cbData, Format, &text[0], &length))
            length = 0;
        text.resize(length);
    }
    LocalFree(DataOut.pbData);
    return text;
}

// crypt32 directly: the length of the plaintext, or -1 when it can't be had.
long UnprotectDirectly(const std::string& text)
{
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(text.size());
    if (!CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr, nullptr))
        return -1;
    std::vector<BYTE> blob(size);
    long plain = -1;
    if (CryptStringToBinaryA(text.c_str(), length, CRYPT_STRING_BASE64, blob.data(), &size, nullptr, nullptr)) {
        DATA_BLOB DataIn = {size, blob.data()};
        DATA_BLOB DataOut = {0, nullptr};
        LPWSTR strDesc = nullptr;
        if (CryptUnprotectData(&DataIn, &strDesc, nullptr, nullptr, nullptr, ProtectFlags, &DataOut)) {
            plain = static_cast<long>(std::strlen(reinterpret_cast<const char*>(DataOut.pbData)));
            LocalFree(strDesc);
            SecureZeroMemory(DataOut.pbData, DataOut.cbData);
            LocalFree(DataOut.pbData);
        }
    }
    return plain;
}

struct Figure {
    std::string name;
    std::function<long()> call; // something of the result, so it can't be left out
    long calls = 0;
    std::vector<double> nanosPerCall;
};

Figure Named(const std::string& name, std::function<long()> call)
{
    Figure figure;
    figure.name = name;
    figure.call = std::move(call);
    return figure;
}

double Seconds(std::chrono::steady_clock::duration elapsed)
{
    return std::chrono::duration<double>(elapsed).count();
}

// Warms the call up and sizes a round to about 100 ms.
void Calibrate(Figure& figure)
{
    const auto start = std::chrono::steady_clock::now();
    long calls = 0;
    while (Seconds(std::chrono::steady_clock::now() - start) < 0.2) {
        figure.call();
        ++calls;
    }
    figure.calls = std::max(1L, calls / 2);
}

// One round of the DLL's call and crypt32's, a call of each by turns, so
// that crypt32's own ups and downs fall on both alike.
void MeasurePair(Figure& dll, Figure& direct)
{
    const long calls = std::min(dll.calls, direct.calls);
    std::chrono::steady_clock::duration spent[2] = {};
    Figure* both[2] = {&dll, &direct};
    long sink = 0;
    for (long i = 0; i < calls; ++i) {
        for (int which = 0; which < 2; ++which) {
            const auto start = std::chrono::steady_clock::now();
            sink |= both[which]->call();
            spent[which] += std::chrono::steady_clock::now() - start;
        }
    }
    if (sink < 0)
        std::fprintf(stderr, "%s or %s failed\n", dll.name.c_str(), direct.name.c_str());
    for (int which = 0; which < 2; ++which)
        both[which]->nanosPerCall.push_back(Seconds(spent[which]) * 1e9 / static_cast<double>(calls));
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s OrnwickJava.dll win32|win64 rounds\n", argv[0]);
        return 2;
    }
    // Loaded and bound as the Wine host's tests load it, and so as a JVM would.
    OrnwickLibrary library;
    std::string error;
    if (!LoadOrnwick(argv[1], library, error)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
        return 1;
    }
    const NativeMethod protect = library.protect.function;
    const NativeMethod unprotect = library.unprotect.function;
    const std::string width = argv[2];
    const int rounds = std::atoi(argv[3]);

    // A JNIEnv* points to a pointer to the function table.
    static JNINativeInterface_ table{};
    table.GetStringUTFChars = GetChars;
    table.ReleaseStringUTFChars = ReleaseChars;
    table.NewStringUTF = NewString;
    static const JNINativeInterface_* functions = &table;
    JNIEnv* env = reinterpret_cast<JNIEnv*>(&functions);
    jclass receiver = nullptr;

    std::vector<Figure> figures;
    std::vector<HostString> texts;
    std::vector<HostString> sealed;
    texts.reserve(3);
    sealed.reserve(3);
    for (const int size : {16, 256, 4096}) {
        std::string text(static_cast<std::size_t>(size), ' ');
        for (int i = 0; i < size; ++i)
            text[static_cast<std::size_t>(i)] = static_cast<char>('!' + (i * 37) % 94);
        texts.push_back({text});
        HostString* plain = &texts.back();
        const jstring made = protect(env, receiver, reinterpret_cast<jstring>(plain));
        if (made == nullptr || UnprotectDirectly(reinterpret_cast<HostString*>(made)->utf) != size) {
            std::fprintf(stderr, "text protected by the DLL does not open with crypt32\n");
            return 1;
        }
        sealed.push_back(*reinterpret_cast<HostString*>(made));
        HostString* protectedText = &sealed.back();
        HostString direct{ProtectDirectly(text.c_str())};
        const jstring opened = unprotect(env, receiver, reinterpret_cast<jstring>(&direct));
        if (opened == nullptr || reinterpret_cast<HostString*>(opened)->utf != text) {
            std::fprintf(stderr, "text protected by crypt32 does not open with the DLL\n");
            return 1;
        }

        const std::string chars = "/" + std::to_string(size);
        figures.push_back(Named("protect/dll" + chars, [=] {
            const jstring out = protect(env, receiver, reinterpret_cast<jstring>(plain));
            return out != nullptr ? static_cast<long>(reinterpret_cast<HostString*>(out)->utf.size()) : -1L;
        }));
        figures.push_back(Named("protect/crypt32" + chars, [=] {
            const std::string out = ProtectDirectly(plain->utf.c_str());
            return out.empty() ? -1L : static_cast<long>(out.size());
        }));
        figures.push_back(Named("unprotect/dll" + chars, [=] {
            const jstring out = unprotect(env, receiver, reinterpret_cast<jstring>(protectedText));
            return out != nullptr ? static_cast<long>(reinterpret_cast<HostString*>(out)->utf.size()) : -1L;
        }));
        figures.push_back(Named("unprotect/crypt32" + chars, [=] { return UnprotectDirectly(protectedText->utf); }));
    }

    for (Figure& figure : figures)
        Calibrate(figure);
    // Each DLL figure is followed by its crypt32 figure.
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i + 1 < figures.size(); i += 2)
            MeasurePair(figures[i], figures[i + 1]);
    std::printf("{\n  \"context\": {\"executable\": \"ornwick_wine_bench %s\"},\n  \"benchmarks\": [\n", width.c_str());
    for (std::size_t i = 0; i < figures.size(); ++i)
        std::printf("    {\"name\": \"%s_median\", \"run_name\": \"%s\", \"run_type\": \"aggregate\", "
                    "\"aggregate_name\": \"median\", \"repetitions\": %d, \"threads\": 1, \"real_time\": %.6e, "
                    "\"time_unit\": \"ns\"}%s\n",
                    figures[i].name.c_str(), figures[i].name.c_str(), rounds, Median(figures[i].nanosPerCall),
                    i + 1 < figures.size() ? "," : "");
    std::printf("  ]\n}\n");
    return 0;
}
