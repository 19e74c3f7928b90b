// ornwick_c_host <OrnwickJava.dll>: loads the arm64 DLL as a JVM would and
// calls its entry points under Wine, against Wine's crypt32, with a JNIEnv of
// its own. C with no C runtime: Debian has no C or C++ runtime for Windows
// on Arm, so the process starts at HostMain and takes its memory from the
// process heap; the cases come from the shared tables (host_rows.c) where
// they have one; and its version resource. Prints each failed check and a
// closing count; exit status 0 when every check held.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <wincrypt.h>

#include <jni.h>

#include "host_env.h"
#include "host_rows.h"

typedef jstring(JNICALL* NativeMethod)(JNIEnv*, jclass, jstring);

static NativeMethod protect;
static NativeMethod unprotect;
static HMODULE ornwick;

// --- Output and checks ---------------------------------------------------

static volatile LONG passed;
static volatile LONG failed;

void Say(const char* text)
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, lstrlenA(text), &written, NULL);
}

void SayNumber(long number)
{
    char digits[24];
    int at = sizeof digits - 1;
    digits[at] = '\0';
    const int negative = number < 0;
    unsigned long rest = negative ? 0ul - (unsigned long)number : (unsigned long)number;
    do {
        digits[--at] = (char)('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (negative)
        digits[--at] = '-';
    Say(digits + at);
}

// Counts one check; says what failed, and of which case.
int Check(int holds, const char* what, const char* which)
{
    if (holds) {
        InterlockedIncrement(&passed);
        return 1;
    }
    InterlockedIncrement(&failed);
    Say("FAILED: ");
    Say(what);
    if (which != NULL) {
        Say(" (");
        Say(which);
        Say(")");
    }
    Say("\n");
    return 0;
}

// --- Calls ---------------------------------------------------------------

static jstring Call(NativeMethod method, struct HostEnv* env, const char* bytes, size_t size)
{
    return method(HostJniEnv(env), (jclass)env, bytes == NULL ? NULL : HostString(bytes, size));
}

static int Alphabet(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// One line of RFC 4648 Base64: alphabet characters in groups of four, "="
// only to pad the last group.
static int IsOneLineBase64(const struct HostStringData* text)
{
    if (text->size == 0 || text->size % 4 != 0)
        return 0;
    size_t body = text->size;
    while (body > 0 && text->bytes[body - 1] == '=')
        --body;
    if (text->size - body > 2)
        return 0;
    for (size_t i = 0; i < body; ++i)
        if (!Alphabet(text->bytes[i]))
            return 0;
    return 1;
}

// Protects bytes and unprotects the result: whether the same bytes came back
// through one line of Base64.
static int RoundTrips(struct HostEnv* env, const char* bytes, size_t size)
{
    const jstring sealed = Call(protect, env, bytes, size);
    if (sealed == NULL || !IsOneLineBase64(HostStringOf(sealed)))
        return 0;
    const jstring opened = unprotect(HostJniEnv(env), (jclass)env, sealed);
    return SameString(HostStringOf(opened), bytes, size);
}

// --- The cases -------------------------------------------------------------

static void Binding(void)
{
    const FARPROC byName = GetProcAddress(ornwick, "Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData");
    const FARPROC byName2 = GetProcAddress(ornwick, "Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData");
    Check(byName != NULL && byName2 != NULL, "both entry points found by the first name an arm64 JVM tries", NULL);
    Check(GetProcAddress(ornwick, (LPCSTR)1) == byName, "CryptProtectData at ordinal 1", NULL);
    Check(GetProcAddress(ornwick, (LPCSTR)2) == byName2, "CryptUnprotectData at ordinal 2", NULL);
    protect = (NativeMethod)(void*)byName;
    unprotect = (NativeMethod)(void*)byName2;
}

// Around every step of the NEON paths (64 characters a step, 48 bytes to
// encode, 64 to decode), short texts, long ones and one of 100 KiB, of
// ASCII and of UTF-8 from two and three bytes.
static void RoundTripsAtEverySize(void)
{
    static const size_t sizes[] = {0, 1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 48, 49, 63, 64, 65, 95, 96, 97,
                                   127, 128, 129, 191, 192, 193, 255, 256, 257, 300, 1000, 4095, 4096, 4097,
                                   100 * 1024};
    static const char pattern[] = "0123456789 abcdefghij \xC3\xA9\xE4\xB8\xAD ";
    char* text = HostAlloc(100 * 1024);
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        struct HostEnv env;
        InitHostEnv(&env);
        for (size_t at = 0; at < sizes[i]; ++at)
            text[at] = (char)('A' + (at * 7 + sizes[i]) % 26);
        char which[24] = "ASCII";
        Check(RoundTrips(&env, text, sizes[i]), "a text of every size round-trips exactly", which);
        // The same size with UTF-8 throughout, cut back to a whole character.
        size_t size = 0;
        while (size + sizeof pattern - 1 <= sizes[i]) {
            CopyBytes(text + size, pattern, sizeof pattern - 1);
            size += sizeof pattern - 1;
        }
        Check(RoundTrips(&env, text, size), "a text of every size round-trips exactly", "UTF-8");
        Check(ReleasedAll(&env), "every string's characters given back", NULL);
    }
    HostFree(text);
}

static void NullGivesNull(void)
{
    struct HostEnv env;
    InitHostEnv(&env);
    Check(protect(HostJniEnv(&env), (jclass)&env, NULL) == NULL, "protect of null gives null", NULL);
    Check(unprotect(HostJniEnv(&env), (jclass)&env, NULL) == NULL, "unprotect of null gives null", NULL);
    Check(env.charsTaken == 0 && env.stringsMade == 0, "null: nothing taken, nothing made", NULL);
}

static void TextThatIsNoIntactBlobGivesNull(void)
{
    struct HostEnv env;
    InitHostEnv(&env);
    const jstring sealed = Call(protect, &env, "a secret", 8);
    if (!Check(sealed != NULL, "protect of a short text", NULL))
        return;
    const struct HostStringData* text = HostStringOf(sealed);
    char* changed = HostAlloc(text->size);
    CopyBytes(changed, text->bytes, text->size);
    // Inside the blob's signature, clear of the last group's padding bits.
    changed[text->size - 12] = changed[text->size - 12] == 'A' ? 'B' : 'A';
    char* wrapped = HostAlloc(text->size + text->size / 76 * 2 + 2);
    size_t wrappedSize = 0;
    for (size_t at = 0; at < text->size; at += 76) {
        const size_t line = text->size - at < 76 ? text->size - at : 76;
        CopyBytes(wrapped + wrappedSize, text->bytes + at, line);
        wrappedSize += line;
        wrapped[wrappedSize++] = '\r';
        wrapped[wrappedSize++] = '\n';
    }
    const struct {
        const char* what;
        const char* bytes;
        size_t size;
    } rows[] = {
        {"empty", "", 0},
        {"no Base64 at all", "this is not protected text", 26},
        {"Base64 of no blob", "aGVsbG8gd29ybGQ=", 16},
        {"truncated by one group", text->bytes, text->size - 4},
        {"cut in half", text->bytes, text->size / 8 * 4},
        {"one character changed", changed, text->size},
        {"wrapped at 76 characters", wrapped, wrappedSize},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        const int made = env.stringsMade;
        Check(Call(unprotect, &env, rows[i].bytes, rows[i].size) == NULL, "damaged text gives null", rows[i].what);
        Check(env.stringsMade == made, "damaged text: no string made", rows[i].what);
    }
    Check(ReleasedAll(&env), "every string's characters given back", NULL);
    HostFree(changed);
    HostFree(wrapped);
}

// Seals bytes with crypt32 itself, as another program would, and gives the
// protected text, its Base64 by crypt32 too.
static jstring SealedElsewhere(const char* bytes, size_t size)
{
    DATA_BLOB in = {(DWORD)size, (BYTE*)bytes};
    DATA_BLOB out = {0, NULL};
    if (!CryptProtectData(&in, L"sealed by crypt32", NULL, NULL, NULL,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &out))
        return NULL;
    const DWORD textFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    jstring string = NULL;
    DWORD length = 0;
    if (CryptBinaryToStringA(out.pbData, out.cbData, textFlags, NULL, &length)) {
        char* text = HostAlloc(length); // the terminating zero included
        if (CryptBinaryToStringA(out.pbData, out.cbData, textFlags, text, &length))
            string = HostString(text, length); // now without it
        HostFree(text);
    }
    LocalFree(out.pbData);
    return string;
}

// What the DLL seals opens with CryptUnprotectData: the string with its zero
// byte, under the description the DLL gives.
static void ProtectedTextOpensWithCryptUnprotectData(void)
{
    static const struct {
        const char* what;
        const char* utf;
        size_t size;
    } rows[] = {
        {"ASCII", "Password1!", 10},
        {"U+0000 inside, as C0 80", "a\xC0\x80z", 4},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        struct HostEnv env;
        InitHostEnv(&env);
        const jstring sealed = Call(protect, &env, rows[i].utf, rows[i].size);
        if (!Check(sealed != NULL, "protect", rows[i].what))
            continue;
        const struct HostStringData* text = HostStringOf(sealed);
        BYTE* blob = HostAlloc(text->size);
        DWORD blobSize = (DWORD)text->size;
        DATA_BLOB in = {0, blob};
        DATA_BLOB out = {0, NULL};
        LPWSTR description = NULL;
        const int opened = CryptStringToBinaryA(text->bytes, (DWORD)text->size, CRYPT_STRING_BASE64, blob, &blobSize,
                                                NULL, NULL)
            && (in.cbData = blobSize, CryptUnprotectData(&in, &description, NULL, NULL, NULL, CRYPTPROTECT_UI_FORBIDDEN,
                                                         &out));
        if (Check(opened, "what the DLL seals opens with CryptUnprotectData", rows[i].what)) {
            Check(out.cbData == rows[i].size + 1 && out.pbData[rows[i].size] == 0
                      && SameString(&(struct HostStringData){rows[i].size, (char*)out.pbData}, rows[i].utf, rows[i].size),
                  "the string and its zero byte", rows[i].what);
            static const WCHAR expected[] = L"W2KDummy";
            int same = description != NULL;
            for (size_t at = 0; same && at < sizeof expected / sizeof expected[0]; ++at)
                same = description[at] == expected[at];
            Check(same, "the description W2KDummy", rows[i].what);
            LocalFree(out.pbData);
            LocalFree(description);
        }
        HostFree(blob);
    }
}

static void ForeignPlaintexts(void)
{
    for (int i = 0; i < ForeignRowCount; ++i) {
        const struct ForeignRow* row = &ForeignRows[i];
        struct HostEnv env;
        InitHostEnv(&env);
        const jstring sealed = SealedElsewhere(row->sealed, row->sealedSize);
        if (!Check(sealed != NULL, "crypt32 seals the row's bytes", row->what))
            continue;
        const jstring opened = unprotect(HostJniEnv(&env), (jclass)&env, sealed);
        if (row->opens)
            Check(SameString(HostStringOf(opened), row->string, row->stringSize), "a foreign plaintext opens as its string",
                  row->what);
        else
            Check(opened == NULL && env.stringsMade == 0, "a foreign plaintext that is no text gives null", row->what);
        Check(ReleasedAll(&env), "every string's characters given back", row->what);
    }
}

// --- Threads ---------------------------------------------------------------

enum { Threads = 8, Rounds = 20 };
static HANDLE startTogether;

static DWORD WINAPI RoundTripsOfOneThread(LPVOID parameter)
{
    const int thread = (int)(INT_PTR)parameter;
    struct HostEnv env; // each thread its own, as a JVM gives it
    InitHostEnv(&env);
    char* text = HostAlloc(32 + Rounds * 97);
    WaitForSingleObject(startTogether, INFINITE);
    int exact = 0;
    for (int round = 0; round < Rounds; ++round) {
        const size_t size = 16 + (size_t)round * 97;
        for (size_t at = 0; at < size; ++at)
            text[at] = (char)('a' + (at + (size_t)thread * 3 + (size_t)round) % 26);
        text[0] = (char)('0' + thread);
        exact += RoundTrips(&env, text, size);
    }
    Check(exact == Rounds, "every round of every thread round-trips exactly", NULL);
    Check(env.charsTaken == 2 * Rounds && ReleasedAll(&env), "each thread's characters all given back", NULL);
    HostFree(text);
    return 0;
}

static void EightThreadsAtOnce(void)
{
    startTogether = CreateEventW(NULL, TRUE, FALSE, NULL);
    HANDLE threads[Threads];
    for (int t = 0; t < Threads; ++t)
        threads[t] = CreateThread(NULL, 0, RoundTripsOfOneThread, (LPVOID)(INT_PTR)t, 0, NULL);
    SetEvent(startTogether);
    Check(WaitForMultipleObjects(Threads, threads, TRUE, 120000) == WAIT_OBJECT_0, "every thread ends", NULL);
    for (int t = 0; t < Threads; ++t)
        CloseHandle(threads[t]);
    CloseHandle(startTogether);
}

// --- The program -------------------------------------------------------------

// The command line's one argument, after the program's name (either of them
// in quotes when it has spaces), a Unix path made a Windows one on Wine's Z:
// drive, which is the whole file system.
static void DllPath(WCHAR* path, int capacity)
{
    const WCHAR* at = GetCommandLineW();
    const WCHAR end = *at == L'"' ? L'"' : L' ';
    at += *at == L'"';
    while (*at != 0 && *at != end)
        ++at;
    at += *at == L'"';
    while (*at == L' ')
        ++at;
    const WCHAR close = *at == L'"' ? L'"' : 0;
    at += *at == L'"';
    int length = 0;
    if (*at == L'/') {
        path[length++] = L'Z';
        path[length++] = L':';
    }
    for (; *at != 0 && *at != close && length < capacity - 1; ++at)
        path[length++] = *at == L'/' ? L'\\' : *at;
    path[length] = 0;
}

void __stdcall HostMain(void)
{
    static WCHAR path[1024];
    DllPath(path, sizeof path / sizeof path[0]);
    ornwick = LoadLibraryW(path);
    if (!Check(ornwick != NULL, "LoadLibrary of the DLL", NULL))
        ExitProcess(1);
    Binding();
    if (protect != NULL && unprotect != NULL) {
        RoundTripsAtEverySize();
        NullGivesNull();
        TextThatIsNoIntactBlobGivesNull();
        ForeignPlaintexts();
        ProtectedTextOpensWithCryptUnprotectData();
        EightThreadsAtOnce();
        FaultMatrix(ornwick, protect, unprotect);
    }
    VersionResource(ornwick);
    Check(FreeLibrary(ornwick), "FreeLibrary of the DLL", NULL);
    SayNumber(passed);
    Say(" passed, ");
    SayNumber(failed);
    Say(" failed\n");
    ExitProcess(failed == 0 ? 0 : 1);
}
