// What the ring of retired keys costs an open: a 256-byte text sealed under
// the current key, under the oldest key of a full ring (every other key
// tried first: what a wrong key's try costs, times the ring), and a damaged
// text, which every key of a full ring fails. The ring is one of the
// bench's own, in a fresh folder of $TMPDIR; $ORNWICK_MACHINE_KEY is put
// back after each.
#include "platform/linux/dpapi.h"
#include "platform/linux/key_ring.h"
#include "platform/linux/machine_key.h"

#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes SealedHere(const Bytes& plain)
{
    Bytes copy = plain;
    DATA_BLOB in = {static_cast<DWORD>(copy.size()), copy.data()};
    DATA_BLOB out = {0, nullptr};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out))
        return {};
    Bytes blob(out.pbData, out.pbData + out.cbData);
    LocalFree(out.pbData);
    return blob;
}

bool Opens(const Bytes& blob)
{
    Bytes copy = blob;
    DATA_BLOB in = {static_cast<DWORD>(copy.size()), copy.data()};
    DATA_BLOB out = {0, nullptr};
    const bool opened = CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_LOCAL_MACHINE, &out);
    if (opened)
        LocalFree(out.pbData);
    return opened;
}

// A key and a full ring in a folder of the bench's own: texts sealed under
// the current key, under the oldest retired key, and a damaged one.
struct FullRing {
    fs::path folder;
    Bytes current, oldest, damaged;
    std::string saved;
    bool hadKey = false;

    bool Make()
    {
        const char* before = std::getenv(MachineKeyVariable);
        hadKey = before != nullptr;
        saved = hadKey ? before : "";
        std::string pattern = (fs::temp_directory_path() / "ornwick-ring-bench-XXXXXX").string();
        if (sodium_init() < 0 || mkdtemp(&pattern[0]) == nullptr)
            return false;
        folder = pattern;
        const fs::path key = folder / "machine.key";
        const fs::path ring = key.string() + RetiredKeysSuffix;
        fs::create_directory(ring);
        fs::permissions(ring, fs::perms::owner_all);
        const Bytes plain(256, 'x');
        for (unsigned i = 0; i < MaxRetiredKeys; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "202601%02uT000000Z", 1 + i);
            if (!MakeKeyAt(ring / name))
                return false;
            setenv(MachineKeyVariable, (ring / name).c_str(), 1);
            if (i == 0)
                oldest = SealedHere(plain);
        }
        setenv(MachineKeyVariable, key.c_str(), 1);
        current = SealedHere(plain);
        // A key changed within the last second or so is read again at each
        // check (key_file.h); a service's keys are older than that.
        sleep(3);
        damaged = current;
        if (!damaged.empty())
            damaged.back() ^= 1;
        return !oldest.empty() && !current.empty() && Opens(oldest) && Opens(current) && !Opens(damaged);
    }

    static bool MakeKeyAt(const fs::path& path)
    {
        std::uint8_t key[MachineKeyBytes];
        randombytes_buf(key, sizeof key);
        std::FILE* file = std::fopen(path.c_str(), "wbx");
        const bool written = file != nullptr && std::fwrite(key, 1, sizeof key, file) == sizeof key;
        if (file != nullptr)
            std::fclose(file);
        sodium_memzero(key, sizeof key);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return written;
    }

    ~FullRing()
    {
        if (hadKey)
            setenv(MachineKeyVariable, saved.c_str(), 1);
        else
            unsetenv(MachineKeyVariable);
        std::error_code ignored;
        if (!folder.empty())
            fs::remove_all(folder, ignored);
    }
};

void OpenUnder(benchmark::State& state, const Bytes FullRing::*which, bool opens)
{
    FullRing ring;
    if (!ring.Make()) {
        state.SkipWithError("no ring could be made");
        return;
    }
    const Bytes& blob = ring.*which;
    for (auto _ : state) {
        if (Opens(blob) != opens) {
            state.SkipWithError("the text did not open as it should");
            break;
        }
    }
}

void CurrentKey(benchmark::State& state)
{
    OpenUnder(state, &FullRing::current, true);
}

void OldestRetiredKey(benchmark::State& state)
{
    OpenUnder(state, &FullRing::oldest, true);
}

void DamagedText(benchmark::State& state)
{
    OpenUnder(state, &FullRing::damaged, false);
}

} // namespace

BENCHMARK(CurrentKey)->Name("ring/current/256");
BENCHMARK(OldestRetiredKey)->Name("ring/oldest-of-16/256");
BENCHMARK(DamagedText)->Name("ring/damaged-16/256");
