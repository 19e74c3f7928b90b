#include "platform/linux/key_notice.h"

#include "platform/linux/machine_key.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <string.h>

#include <unistd.h>

namespace {

// The notices printed so far, by a hash of path, reason and where; 0 is a
// free slot. Past this many a process prints one line more, that it prints
// no more: it has told enough.
constexpr unsigned MaxNotices = 64;
std::atomic<std::uint64_t> printed[MaxNotices];
std::atomic<bool> saidSuppressed{false};

std::uint64_t Hash(std::uint64_t hash, const void* bytes, std::size_t size)
{
    // FNV-1a: no secret is hashed, and a collision costs one line.
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 0x100000001b3u;
    return hash;
}

std::uint64_t NoticeHash(const char* path, const KeyProblem& problem)
{
    // The path's terminating zero is hashed too, so that the end of the path is marked off from
    // the reason that follows.
    std::uint64_t hash = Hash(0xcbf29ce484222325u, path, std::strlen(path) + 1);
    hash = Hash(hash, &problem.reason, sizeof problem.reason);
    // The error number is left out: the same check failing at the same place with another errno
    // counts as already told.
    hash = Hash(hash, problem.where, ::strnlen(problem.where, sizeof problem.where));
    // A hash of 0 would look like a free slot, so it is moved to 1.
    return hash != 0 ? hash : 1;
}

enum class Seen { First, Before, TableFull };

Seen SeenBefore(std::uint64_t hash)
{
    for (std::atomic<std::uint64_t>& slot : printed) {
        std::uint64_t seen = slot.load(std::memory_order_relaxed);
        if (seen == 0 && slot.compare_exchange_strong(seen, hash, std::memory_order_relaxed))
            return Seen::First;
        if (seen == hash)
            return Seen::Before;
    }
    return Seen::TableFull;
}

// The length of the valid UTF-8 sequence (RFC 3629) that starts bytes,
// which has left bytes; 0 when none does.
std::size_t Utf8Length(const unsigned char* bytes, std::size_t left)
{
    const unsigned lead = bytes[0];
    if (lead < 0x80)
        return 1;
    // The second byte's range excludes overlong forms, surrogates and
    // what lies past U+10FFFF.
    std::size_t length = 0;
    unsigned low = 0x80;
    unsigned high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;
        high = lead == 0xed ? 0x9f : 0xbf;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf;
    }
    if (length == 0 || left < length || bytes[1] < low || bytes[1] > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (bytes[i] < 0x80 || bytes[i] > 0xbf)
            return 0;
    return length;
}

// A line being written into text (size bytes, cut short if need be, always
// ended by a zero byte when size > 0), its length counted in full.
struct LineWriter {
    char* text;
    std::size_t size;
    std::size_t length = 0;

    void Raw(const char* part, std::size_t bytes)
    {
        for (std::size_t i = 0; i < bytes; ++i, ++length)
            if (length + 1 < size)
                text[length] = part[i];
    }

    void Raw(const char* part) { Raw(part, std::strlen(part)); }

    // Bytes as a notice shows them: tests/support/notice_escapes.table.
    void Shown(const char* part, std::size_t bytes)
    {
        const auto* at = reinterpret_cast<const unsigned char*>(part);
        for (std::size_t i = 0; i < bytes;) {
            const std::size_t sequence = at[i] < 0x20 || at[i] == 0x7f ? 0 : Utf8Length(at + i, bytes - i);
            if (sequence != 0) {
                Raw(part + i, sequence);
                i += sequence;
                continue;
            }
            static constexpr char Hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'x', Hex[at[i] >> 4], Hex[at[i] & 0xf]};
            Raw(escaped, sizeof escaped);
            ++i;
        }
    }

    void Shown(const char* part) { Shown(part, std::strlen(part)); }

    int End()
    {
        if (size > 0)
            text[length + 1 < size ? length : size - 1] = '\0';
        return static_cast<int>(length);
    }
};

// The default key's folder, the one folder made when missing: the bytes of
// DefaultMachineKeyPath before its last slash.
constexpr std::size_t DefaultFolderBytes()
{
    std::size_t slash = 0;
    for (std::size_t i = 0; DefaultMachineKeyPath[i] != '\0'; ++i)
        if (DefaultMachineKeyPath[i] == '/')
            slash = i;
    return slash;
}

// What failed, and what mends it: @ stands for where, # for the error, $ for
// the key's variable (MachineKeyVariable), % for the default key's folder and
// & for a key's size (MachineKeyBytes).
const char* Explanation(KeyRefusal reason)
{
    switch (reason) {
    case KeyRefusal::None:
        return "no problem";
    case KeyRefusal::RelativePath:
        return "the path is not absolute; set $ to an absolute path";
    case KeyRefusal::PathTooLong:
        return "the path, a name in it or its chain of links is too long; name the key by a shorter path";
    case KeyRefusal::FolderMissing:
        return "folder @ does not exist, and no key is made outside an existing folder (only % is made when "
               "missing); mount or make it, or correct $";
    case KeyRefusal::NotAFolder:
        return "@ is neither a folder nor a link to one; correct the path";
    case KeyRefusal::FolderOwner:
        return "folder @ is owned by a user other than root or this one, who could swap the key; "
               "chown root: @, or keep the key elsewhere";
    case KeyRefusal::FolderMode:
        return "folder @ can be written by group or others and is not sticky; chmod go-w @";
    case KeyRefusal::LinkOwner:
        return "link @ is owned by a user other than root or this one; replace it with a link of root's";
    case KeyRefusal::OwnerUnclear:
        return "@ shows this process's own uid, which in this user namespace is also the overflow uid that "
               "every file of a user the namespace doesn't map shows, and the kernel doesn't show it to be this "
               "process's own, so it may be another user's; keep the key in folders and a file that the "
               "namespace's root or this process made, or run as another uid (docs/linux-sealing.md: in a user "
               "namespace)";
    case KeyRefusal::FolderUnusable:
        return "folder @ can't be entered (#); run as a user who may, or keep the key elsewhere";
    case KeyRefusal::KeyName:
        return "the file name of @ has a control byte, or white space at its start or end, most likely a slip "
               "(a CRLF line end, a stray space) that would make a second key beside the real one; correct $";
    case KeyRefusal::KeyFolderMode:
        return "the key's own folder @ can be written by group or others, where another user can put a file "
               "of their choosing under the key's name first, sticky or not; keep the key in a folder of its "
               "own that only its owner can write (install -d -m 0755), and if ls -l shows the key there with "
               "more than one link or an owner other than its maker, rotate it (rotate-key) and re-seal (README: "
               "the Linux sealing layer)";
    case KeyRefusal::KeyMissing:
        return "there is no key file, and unsealing never makes one; restore the key the texts were sealed "
               "under, or mount the volume it is on";
    case KeyRefusal::KeyRemoved:
        return "the key this process used, @, was removed, and a running process never makes another, which "
               "would leave what it sealed before to no key; restore the key from a backup, or restart the "
               "process to make a new one";
    case KeyRefusal::NotAFile:
        return "@ is not a regular file (a link, folder, FIFO or device); put the key file itself there";
    case KeyRefusal::KeyOwner:
        return "@ is owned by a user other than root or this one, who knows it; it is compromised: chown it "
               "to root, rotate it (rotate-key), re-seal every text and remove its retired copy (README: the "
               "Linux sealing layer)";
    case KeyRefusal::KeyMode:
        return "group or others can write @, or others can read it; it is compromised (a chmod does not "
               "close what was opened meanwhile): chmod 0600 it, rotate it (rotate-key), re-seal every text "
               "and remove its retired copy (README: the Linux sealing layer)";
    case KeyRefusal::KeySize:
        return "@ is neither a &-byte key nor a key sealed to a TPM; restore the key from a backup";
    case KeyRefusal::KeyZero:
        return "@ holds only zero bytes, no key; restore the key from a backup";
    case KeyRefusal::KeyUnreadable:
        return "@ can't be read (#); run as its owner or a member of its group";
    case KeyRefusal::CannotMake:
        return "no key could be made at @ (#); make it writable for this user, or make the key once as "
               "its owner";
    case KeyRefusal::ModeNotKept:
        return "the file system did not keep the mode given to @, so a key there would not be private; keep "
               "the key on a file system with Unix modes";
    case KeyRefusal::NoRandomBytes:
        return "no random bytes to make a key from at @: getrandom and the kernel's /dev/urandom both "
               "failed (#); allow getrandom in the process's seccomp profile, or make the key once where "
               "they can be had";
    case KeyRefusal::TpmKeyDamaged:
        return "the TPM-sealed key's parts are damaged or not a sealed key; restore the key file from a "
               "backup, or seal its escrow copy to this TPM again (ornwick-tpm-key seal)";
    case KeyRefusal::TpmLibraryMissing:
        return "the key is sealed to the TPM, and the TPM software stack can't be loaded (@); install "
               "libtss2-esys-3.0.2-0, libtss2-tctildr0, libtss2-tcti-device0 and libtss2-mu0 (Debian's names), "
               "then restart the program";
    case KeyRefusal::TpmMissing:
        return "the key is sealed to the TPM, and there is no TPM at @; enable the TPM in the firmware, or "
               "pass the device into the container";
    case KeyRefusal::TpmDenied:
        return "the key is sealed to the TPM, and @ can't be opened (#); run as a member of the device's "
               "group (usually tss)";
    case KeyRefusal::TpmUnreachable:
        return "the key is sealed to the TPM, and the TPM of ORNWICK_TPM_TCTI=@ can't be reached; start it, "
               "or correct ORNWICK_TPM_TCTI";
    case KeyRefusal::TpmRefused:
        return "the TPM refused the sealed key: it was sealed to another machine's TPM, or this TPM was "
               "cleared since; restore the escrow copy of the plain key and seal it to this TPM again "
               "(ornwick-tpm-key seal)";
    case KeyRefusal::TpmFailed:
        return "talking to the TPM failed (libtss2's own lines before this one say how); check the TPM, "
               "the kernel's log and the resource manager";
    case KeyRefusal::TpmSilent:
        return "the TPM did not answer within 5 seconds while unsealing the key; check the TPM and the "
               "kernel's log; the layer asks again after a minute";
    case KeyRefusal::TpmBusy:
        return "this call waited 10 seconds for the TPM to unseal the key for another, and gave up; check "
               "the TPM and the kernel's log";
    }
    return "refused";
}

constexpr char KeyLead[] = "ornwick: no machine key at ";
constexpr char RetiredKeyLead[] = "ornwick: skipped the retired key ";

int ProblemText(char* text, std::size_t size, const char* lead, const char* path, const KeyProblem& problem)
{
    const char* where = problem.where[0] != '\0' ? problem.where : "/";
    const char* error = problem.error != 0 ? std::strerror(problem.error) : "";
    LineWriter line{text, size};
    line.Raw(lead);
    line.Shown(path);
    line.Raw(": ");
    for (const char* at = Explanation(problem.reason); *at != '\0'; ++at) {
        if (*at == '@')
            line.Shown(where, ::strnlen(where, sizeof problem.where));
        else if (*at == '#')
            line.Shown(error);
        else if (*at == '$')
            line.Raw(MachineKeyVariable);
        else if (*at == '%')
            line.Raw(DefaultMachineKeyPath, DefaultFolderBytes());
        else if (*at == '&') {
            char digits[12];
            std::snprintf(digits, sizeof digits, "%u", MachineKeyBytes);
            line.Raw(digits);
        }
        else
            line.Raw(at, 1);
    }
    return line.End();
}

} // namespace

int KeyNoticeText(char* text, std::size_t size, const char* path, const KeyProblem& problem)
{
    return ProblemText(text, size, KeyLead, path, problem);
}

int NewKeyNoticeText(char* text, std::size_t size, const char* path)
{
    LineWriter line{text, size};
    line.Raw("ornwick: new machine key at ");
    line.Shown(path);
    line.Raw(": there was none, so this process made it; only this key opens what is sealed from now on: back "
             "it up, and if a key was expected here, correct ");
    line.Raw(MachineKeyVariable);
    return line.End();
}

int ShownForNotice(char* text, std::size_t size, const char* bytes, std::size_t length)
{
    LineWriter line{text, size};
    line.Shown(bytes, length);
    return line.End();
}

namespace {

// A line of the notice's length at most: the path and where, each of up to
// PATH_MAX bytes that may each be shown as four, and the explanation.
using NoticeLine = char[8 * PATH_MAX + 1200];

// Writes text and a newline in one write.
bool PrintLine(NoticeLine& line, int length)
{
    if (length < 0)
        return false;
    std::size_t bytes = static_cast<std::size_t>(length) < sizeof line - 2 ? static_cast<std::size_t>(length)
                                                                          : sizeof line - 2;
    line[bytes++] = '\n';
    return write(STDERR_FILENO, line, bytes) == static_cast<ssize_t>(bytes);
}

} // namespace

namespace {

// Prints the line that make writes the first time hash is seen; once the
// table of lines printed is full, one line saying that further ones are not.
template <typename Make>
bool PrintFirstTime(std::uint64_t hash, const Make& make)
{
    NoticeLine line;
    switch (SeenBefore(hash)) {
    case Seen::First:
        return PrintLine(line, make(line, sizeof line - 1));
    case Seen::Before:
        return false;
    case Seen::TableFull:
        break;
    }
    if (saidSuppressed.exchange(true, std::memory_order_relaxed))
        return false;
    return PrintLine(line, std::snprintf(line, sizeof line - 1,
                                         "ornwick: further notices of the machine key are suppressed: this "
                                         "process has printed %u, each path and reason once",
                                         MaxNotices));
}

} // namespace

bool NoticeKeyProblem(const char* path, const KeyProblem& problem)
{
    return PrintFirstTime(NoticeHash(path, problem), [&](char* text, std::size_t size) {
        return KeyNoticeText(text, size, path, problem);
    });
}

bool NoticeNewKey(const char* path)
{
    NoticeLine line;
    return PrintLine(line, NewKeyNoticeText(line, sizeof line - 1, path));
}

bool NoticeRetiredKeyProblem(const char* path, const KeyProblem& problem)
{
    // Removed after the ring was listed, or after it served: retired on purpose.
    if (problem.reason == KeyRefusal::KeyMissing || problem.reason == KeyRefusal::KeyRemoved)
        return false;
    return PrintFirstTime(NoticeHash(path, problem), [&](char* text, std::size_t size) {
        return ProblemText(text, size, RetiredKeyLead, path, problem);
    });
}
