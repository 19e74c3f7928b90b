#include "tests/support/fake_random_bytes.h"

#include "platform/linux/random_bytes.h"

#include <cstdint>
#include <mutex>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::mutex guard;
std::vector<RandomDraw> draws;
unsigned long untilFailure = 0; // draws left before the failing one, counting it; 0: none fails

} // namespace

void FailRandomDraw(unsigned long nth)
{
    const std::lock_guard<std::mutex> lock(guard);
    untilFailure = nth;
}

std::vector<RandomDraw> TakeRandomDraws()
{
    const std::lock_guard<std::mutex> lock(guard);
    std::vector<RandomDraw> taken;
    taken.swap(draws);
    return taken;
}

bool DrawRandomBytes(void* out, std::size_t size)
{
    const std::lock_guard<std::mutex> lock(guard);
    const bool fails = untilFailure != 0 && --untilFailure == 0;
    auto* bytes = static_cast<std::uint8_t*>(out);
    bool given = !fails;
    for (std::size_t done = 0; given && done < size;) {
        const long got = syscall(SYS_getrandom, bytes + done, size - done, 0);
        given = got > 0;
        done += given ? static_cast<std::size_t>(got) : 0;
    }
    draws.push_back({given ? std::vector<std::uint8_t>(bytes, bytes + size) : std::vector<std::uint8_t>(), given});
    return given;
}
