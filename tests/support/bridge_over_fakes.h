// What the tests that call the bridge over the fakes share (the bridge's
// unit tests and the fault matrix, in every tree but win-arm64): the entry
// points called with the fake JVM, the fakes made fresh, a case of the fault
// table made to fail in them, and their record for the release contract.
#pragma once

#include "com_quelbrin_ornwick_OrnwickJava.h"
#include "tests/support/allocation_hooks.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_dpapi.h"
#include "tests/support/fake_jni.h"
#include "tests/support/fault_table.h"
#include "tests/support/release_contract.h"

inline jstring CallEntryPoint(EntryPoint entry, JNIEnv* env, jstring argument)
{
    return entry == EntryPoint::Protect ? Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(env, nullptr, argument)
                                        : Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(env, nullptr, argument);
}

// A fresh sealing service, allocation count and call log, for one call.
inline void ResetFakes()
{
    ResetFakeDpapi();
    ResetAllocationHooks();
    CallLog().clear();
}

// Makes step `failing` of table fail in the fakes; table.count fails none.
inline void InjectFault(const FaultTable& table, int failing, FakeJni& jni)
{
    InjectFault(table, failing, jni, TheFakeDpapi(), TheAllocationHooks().failNext);
}

// The release record of the fakes after one call. Plaintext is what
// unsealing hands out, and each allocation but the first (the decoded blob)
// of an unprotect call.
inline ReleaseRecord ReleasesOfFakes(const FakeJni& jni, bool unprotect)
{
    const FakeDpapi& service = TheFakeDpapi();
    const AllocationHooks& hooks = TheAllocationHooks();
    ReleaseRecord record = JniReleases(jni);
    record.serviceBuffersLive = static_cast<int>(service.live.size());
    record.badServiceFrees = service.badFrees;
    record.nullServiceFrees = service.nullFrees;
    record.heapBlocksLive = hooks.live;
    for (const FakeDpapiFree& free : service.frees)
        record.unwipedPlaintext += free.kind == "plaintext" && !free.wiped ? 1 : 0;
    for (int i = 1; unprotect && i < hooks.tracked; ++i)
        record.unwipedPlaintext += hooks.allocations[i].released && !hooks.allocations[i].wipedAtRelease ? 1 : 0;
    return record;
}
