// A case of the fault table made to fail, wherever the calls out go: the
// JNI calls to the fake JVM, the others to a fake sealing service on Linux or
// to the DLL's patched imports under Wine.
#pragma once

#include "tests/faults/fault_table.h"
#include "tests/support/fake_jni.h"

// Makes step `failing` of table fail (table.count fails none): the JNI calls
// in jni, the sealing calls in service (its refuseProtect and
// refuseUnprotect), an allocation by setting failAllocation to its number.
template <typename Service>
void InjectFault(const FaultTable& table, int failing, FakeJni& jni, Service& service, int& failAllocation)
{
    if (failing == table.count)
        return;
    switch (table.steps[failing].call) {
    case CallOut::GetStringUTFChars:
        jni.failGetChars = true;
        break;
    case CallOut::CryptProtectData:
        service.refuseProtect = true;
        break;
    case CallOut::CryptUnprotectData:
        service.refuseUnprotect = true;
        break;
    case CallOut::NewStringUTF:
        jni.failNewString = true;
        break;
    case CallOut::CodecAllocation:
    case CallOut::CopyAllocation:
        failAllocation = FaultAllocations(table, failing);
        break;
    }
}
