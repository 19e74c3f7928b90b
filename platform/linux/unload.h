// What the sealing layer holds for the process, released when the library is
// unloaded: a JVM unloads a native library when the class loader that loaded
// it is collected (a redeploy in an application server), and each class
// loader loads a copy of its own.
#pragma once

// Wipes and frees the kept keys (and those unsealed by the TPM) and every
// thread's sealing page, gives back the pthread key and closes the TPM
// stack. Call only when no other thread can be in the layer:
// from the library's JNI_OnUnload, which the JVM calls once no class of that
// class loader is left, and never as the process exits, when other threads
// may still be sealing. Calls after it start afresh.
void ReleaseSealingLayer();
