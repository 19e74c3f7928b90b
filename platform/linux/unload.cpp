#include "platform/linux/unload.h"

#include "platform/linux/machine_key.h"
#include "platform/linux/thread_state.h"
#include "platform/linux/tpm_binding.h"
#include "platform/linux/tpm_key_cache.h"

#include <sodium.h>

void ReleaseSealingLayer()
{
    ReleaseThreadSealStates();
    ReleaseKeptMachineKeys();
    ReleaseUnsealedKeys();
    ReleaseTss2();
    // libsodium's descriptor of /dev/urandom, where it has one (no getrandom).
    (void)randombytes_close();
}
