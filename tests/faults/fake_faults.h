// The fault table's faults made in the fakes (the fake JVM, the fake sealing
// service and the allocation hooks), for the tests that call the bridge over
// them: the fault matrix and the bridge's own tests of each failure.
#pragma once

#include "tests/faults/fault_table.h"

#include "com_quelbrin_ornwick_OrnwickJava.h"
#include "tests/support/allocation_hooks.h"
#include "tests/support/fake_dpapi.h"
#include "tests/support/fake_jni.h"

inline jstring CallEntryPoint(EntryPoint entry, JNIEnv* env, jstring argument)
{
    return entry == EntryPoint::Protect ? Java_com_quelbrin_ornwick_OrnwickJava_CryptProtectData(env, nullptr, argument)
                                        : Java_com_quelbrin_ornwick_OrnwickJava_CryptUnprotectData(env, nullptr, argument);
}

// Makes step `failing` of table fail in the fakes; table.count fails none.
inline void InjectFault(const FaultTable& table, int failing, FakeJni& jni)
{
    if (failing == table.count)
        return;
    switch (table.steps[failing].call) {
    case CallOut::GetStringUTFChars:
        jni.failGetChars = true;
        break;
    case CallOut::CryptProtectData:
        TheFakeDpapi().refuseProtect = true;
        break;
    case CallOut::CryptUnprotectData:
        TheFakeDpapi().refuseUnprotect = true;
        break;
    case CallOut::NewStringUTF:
        jni.failNewString = true;
        break;
    case CallOut::CodecAllocation:
    case CallOut::CopyAllocation:
        TheAllocationHooks().failNext = FaultAllocations(table, failing);
        break;
    }
}
