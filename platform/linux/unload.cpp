#include "platform/linux/unload.h"

#include "platform/linux/machine_key.h"
#include "platform/linux/thread_state.h"

#include <sodium.h>

void ReleaseSealingLayer()
{
    ReleaseThreadSealStates();
    ReleaseKeptMachineKeys();
    // libsodium's descriptor of /dev/urandom, where it has one (no getrandom).
    (void)randombytes_close();
}
