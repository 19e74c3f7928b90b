// The fault table's faults made in the fakes (the fake JVM, the fake sealing
// service and the allocation hooks), for the tests that call the bridge over
// them: the fault matrix and the bridge's own tests of each failure.
#pragma once

#include "tests/faults/fault_injection.h"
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
    InjectFault(table, failing, jni, TheFakeDpapi(), TheAllocationHooks().failNext);
}
