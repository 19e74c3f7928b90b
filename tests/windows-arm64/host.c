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

static void EveryKindOfTextRoundTrips(void)
{
    for (int i = 0; i < RoundTripTextRowsCount; ++i) {
        struct HostEnv env;
        InitHostEnv(&env);
        Check(RoundTrips(&env, RoundTripTextRows[i].utf, RoundTripTextRows[i].size),
              "every kind of text round-trips through one line of Base64", RoundTripTextRows[i].what);
        Check(ReleasedAll(&env), "every string's characters given back", RoundTripTextRows[i].what);
    }
}

static void NullGivesNull(void)
{
    struct HostEnv env;
    InitHostEnv(&env);
    Check(protect(HostJniEnv(&env), (jclass)&env, NULL) == NULL, "protect of null gives null", NULL);
    Check(unprotect(HostJniEnv(&env), (jclass)&env, NULL) == NULL, "unprotect of null gives null", NULL);
    Check(env.charsTaken == 0 && env.stringsMade == 0, "null: nothing taken, nothing made", NULL);
}

// The text of a damaged row, made from a good protected text as the shared
// table's Damaged() makes it; its length in *size. From the heap.
static char* Damaged(const struct DamagedRow* row, const struct HostStringData* good, size_t* size)
{
    char* text = HostAlloc(good->size + good->size / 76 * 2 + 2);
    *size = 0;
    switch (row->damage) {
    case DamageNone:
        while (row->text[*size] != '\0')
            ++*size;
        CopyBytes(text, row->text, *size);
        break;
    case DamageLastGroupCut:
        *size = good->size - 4;
        CopyBytes(text, good->bytes, *size);
        break;
    case DamageCutInHalf:
        *size = good->size / 8 * 4;
        CopyBytes(text, good->bytes, *size);
        break;
    case DamageOneCharacterChanged:
        *size = good->size;
        CopyBytes(text, good->bytes, *size);
        text[*size - 12] = text[*size - 12] == 'A' ? 'B' : 'A';
        break;
    case DamageWrappedAt76:
        for (size_t at = 0; at < good->size; at += 76) {
            const size_t line = good->size - at < 76 ? good->size - at : 76;
            CopyBytes(text + *size, good->bytes + at, line);
            *size += line;
            text[(*size)++] = '\r';
            text[(*size)++] = '\n';
        }
        break;
    }
    return text;
}

static void TextThatIsNoIntactBlobGivesNull(void)
{
    struct HostEnv env;
    InitHostEnv(&env);
    const jstring sealed = Call(protect, &env, "a secret", 8);
    if (!Check(sealed != NULL, "protect of a short text", NULL))
        return;
    for (int i = 0; i < DamagedRowCount; ++i) {
        size_t size = 0;
        char* text = Damaged(&DamagedRows[i], HostStringOf(sealed), &size);
        const int made = env.stringsMade;
        Check(Call(unprotect, &env, text, size) == NULL, "damaged text gives null", DamagedRows[i].what);
        Check(env.stringsMade == made, "damaged text: no string made", DamagedRows[i].what);
        HostFree(text);
    }
    Check(ReleasedAll(&env), "every string's characters given back", NULL);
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
    for (int i = 0; i < TextsCrypt32OpensRowsCount; ++i) {
        const struct TextRow* row = &TextsCrypt32OpensRows[i];
        struct HostEnv env;
        InitHostEnv(&env);
        const jstring sealed = Call(protect, &env, row->utf, row->size);
        if (!Check(sealed != NULL, "protect", row->what))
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
        if (Check(opened, "what the DLL seals opens with CryptUnprotectData", row->what)) {
            Check(out.cbData == row->size + 1 && out.pbData[row->size] == 0
                      && SameString(&(struct HostStringData){row->size, (char*)out.pbData}, row->utf, row->size),
                  "the string and its zero byte", row->what);
            static const WCHAR expected[] = L"W2KDummy";
            int same = description != NULL;
            for (size_t at = 0; same && at < sizeof expected / sizeof expected[0]; ++at)
                same = description[at] == expected[at];
            Check(same, "the description W2KDummy", row->what);
            LocalFree(out.pbData);
            LocalFree(description);
        }
        HostFree(blob);
    }
}

// Bytes sealed by crypt32 open with the DLL as text (of size bytes), or, when
// opens is 0, give null and make no string.
static void SealedByCrypt32OpensAs(const char* what, const char* sealedBytes, size_t sealedSize, int opens,
                                   const char* text, size_t size)
{
    struct HostEnv env;
    InitHostEnv(&env);
    const jstring sealed = SealedElsewhere(sealedBytes, sealedSize);
    if (!Check(sealed != NULL, "crypt32 seals the row's bytes", what))
        return;
    const jstring opened = unprotect(HostJniEnv(&env), (jclass)&env, sealed);
    if (opens)
        Check(SameString(HostStringOf(opened), text, size), "what crypt32 sealed opens as its text", what);
    else
        Check(opened == NULL && env.stringsMade == 0, "what crypt32 sealed that is no text gives null", what);
    Check(ReleasedAll(&env), "every string's characters given back", what);
}

static void BlobSealedByCryptProtectDataOpensAsItsText(void)
{
    for (int i = 0; i < SealedByCrypt32RowCount; ++i) {
        const struct SealedByCrypt32Row* row = &SealedByCrypt32Rows[i];
        SealedByCrypt32OpensAs(row->what, row->sealed, row->sealedSize, 1, row->text, row->textSize);
    }
}

static void ForeignPlaintexts(void)
{
    for (int i = 0; i < ForeignRowCount; ++i) {
        const struct ForeignRow* row = &ForeignRows[i];
        SealedByCrypt32OpensAs(row->what, row->sealed, row->sealedSize, row->opens, row->string, row->stringSize);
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
        EveryKindOfTextRoundTrips();
        NullGivesNull();
        TextThatIsNoIntactBlobGivesNull();
        ForeignPlaintexts();
        ProtectedTextOpensWithCryptUnprotectData();
        BlobSealedByCryptProtectDataOpensAsItsText();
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
