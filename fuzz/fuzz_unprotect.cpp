// The unprotect entry point over the real Linux sealing layer, with the fake
// JVM: on any text it returns null or a string, gives the characters back
// exactly once and leaks nothing. A custom mutator also feeds it real
// protected text, sealed under a fixed test key and then damaged, so the
// fuzzer gets past the blob's authentication instead of stopping at it.
#include "com_quelbrin_ornwick_OrnwickJava.h"

#include "bridge/dpapi.h"
#include "codec/base64.h"
#include "platform/linux/machine_key.h"
#include "platform/linux/sealed_blob.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_jni.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

// The seeds sealed-* in corpus/unprotect were sealed under this key.
const std::uint8_t FuzzKey[MachineKeyBytes] = {
    0x4f, 0x72, 0x6e, 0x77, 0x69, 0x63, 0x6b, 0x20, 0x66, 0x75, 0x7a, 0x7a, 0x20, 0x6b, 0x65, 0x79,
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f,
};

[[noreturn]] void Fail(const char* why)
{
    std::fprintf(stderr, "fuzz_unprotect: %s\n", why);
    std::abort();
}

// Written whole and renamed into place, so that parallel runs never see a part.
void InstallKey(const std::string& path)
{
    const std::string temporary = path + "." + std::to_string(getpid());
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, FuzzKey, sizeof FuzzKey) != static_cast<ssize_t>(sizeof FuzzKey) || close(fd) != 0
        || rename(temporary.c_str(), path.c_str()) != 0)
        Fail("can't write the test key");
}

bool Seal(const std::vector<std::uint8_t>& plain, std::vector<std::uint8_t>& blob)
{
    DATA_BLOB DataIn = {static_cast<DWORD>(plain.size()), const_cast<BYTE*>(plain.data())};
    DATA_BLOB DataOut = {0, nullptr};
    if (!CryptProtectData(&DataIn, strDescription, nullptr, nullptr, nullptr, OrnwickProtectFlags, &DataOut))
        return false;
    blob.assign(DataOut.pbData, DataOut.pbData + DataOut.cbData);
    LocalFree(DataOut.pbData);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    const std::string path = std::string((*argv)[0]) + ".key";
    InstallKey(path);
    setenv(MachineKeyVariable, path.c_str(), 1);

    // The fake sealing service links under the same names; make sure it isn't the one here.
    std::vector<std::uint8_t> blob;
    if (!Seal({'p', 'r', 'o', 'b', 'e', 0}, blob) || blob.size() < sizeof SealedBlobTag
        || !std::equal(SealedBlobTag, SealedBlobTag + sizeof SealedBlobTag, blob.begin()))
        Fail("not linked with the real sealing layer");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Characters from a JVM hold no zero byte: U+0000 comes as C0 80.
    const auto* text = reinterpret_cast<const char*>(data);
    const std::string chars(text, std::find(text, text + size, '\0'));

    FakeJni jni;
    InitFakeJni(jni);
    CallLog().clear();
    const jstring result
        = Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(Env(jni), nullptr, MakeJavaString(jni, chars));

    if (jni.charsTaken != 1 || jni.charsGivenBack != 1 || !jni.outstanding.empty() || jni.badReleases != 0)
        Fail("the characters were not given back exactly once");
    if (jni.madeStrings.size() > 1)
        Fail("more than one string made");
    if (result != nullptr && (jni.madeStrings.size() != 1 || TextOf(result) != jni.madeStrings.front()))
        Fail("a result that is not the string made");
    CallLog().clear();
    return 0;
}

// A quarter of the time the text is mutated as it is; otherwise its bytes are
// sealed as a plaintext and the protected text is handed on whole, with its
// blob damaged, or with its text damaged.
extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned int seed)
{
    std::minstd_rand random(seed);
    const unsigned choice = random() % 4;
    // Base64 of the plaintext and some 60 bytes of blob around it must fit.
    const std::size_t room = maxSize / 4 * 3;
    if (choice == 0 || room < 128)
        return LLVMFuzzerMutate(data, size, maxSize);

    std::vector<std::uint8_t> plain(data, data + std::min(size, room - 128));
    std::vector<std::uint8_t> blob;
    if (!Seal(plain, blob))
        Fail("sealing under the test key failed");
    if (choice == 2) {
        const std::size_t sealed = blob.size();
        blob.resize(sealed + 16);
        blob.resize(LLVMFuzzerMutate(blob.data(), sealed, blob.size()));
    }

    char* protectedText = Base64Encode(blob.data(), static_cast<std::uint32_t>(blob.size()));
    if (protectedText == nullptr)
        Fail("out of memory");
    std::size_t length = std::strlen(protectedText);
    if (length <= maxSize) {
        std::memcpy(data, protectedText, length);
        if (choice == 3)
            length = LLVMFuzzerMutate(data, length, maxSize);
    } else {
        length = LLVMFuzzerMutate(data, size, maxSize);
    }
    ::operator delete(protectedText);
    return length;
}
