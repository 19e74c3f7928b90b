/*
 * Loads the DLL and looks up each native method under the candidate names in turn, keeping the
 * first export found along with its name. CallNative then calls through the stored pointer, so
 * LoadOrnwick must have succeeded first.
 */
#include "tests/support/host_library.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

namespace {

bool Bind(HMODULE module, const std::string& method, BoundNative& bound)
{
    // The order matters when the DLL exports several of the names: the earliest one wins.
    for (const std::string& name : JvmLookupNames(method)) {
        if (FARPROC address = GetProcAddress(module, name.c_str())) {
            bound.function = reinterpret_cast<NativeMethod>(reinterpret_cast<void*>(address));
            bound.name = name;
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<std::string> JvmLookupNames(const std::string& method)
{
    const std::string shortName = "Java_com_quelbrin_ornwick_OrnwickJava_" + method;
    // The suffix is the argument type Ljava/lang/String; in JNI's escaping, where a slash becomes
    // _ and the semicolon _2.
    const std::string longName = shortName + "__Ljava_lang_String_2";
#ifdef _WIN64
    return {shortName, longName};
#else
    // First with stdcall's decoration: a leading underscore and the bytes of
    // the arguments, JNIEnv*, the class and the String, 4 each.
    return {"_" + shortName + "@12", "_" + longName + "@12", shortName, longName};
#endif
}

bool LoadOrnwick(const std::string& path, OrnwickLibrary& library, std::string& error)
{
    std::string windowsPath = path;
    // LoadLibrary wants backslashes in a path.
    std::replace(windowsPath.begin(), windowsPath.end(), '/', '\\');
    HMODULE module = LoadLibraryA(windowsPath.c_str());
    if (module == nullptr) {
        error = "LoadLibrary failed with error " + std::to_string(GetLastError());
        return false;
    }
    // Stored before binding, so the handle is set even when an entry point turns out to be
    // missing.
    library.module = module;
    if (!Bind(module, "CryptProtectData", library.protect) || !Bind(module, "CryptUnprotectData", library.unprotect)) {
        error = "an entry point is missing";
        return false;
    }
    return true;
}

jstring CallNative(const BoundNative& native, JNIEnv* env, jstring argument)
{
    // The env pointer doubles as the class handle, being non-null and at hand.
    return native.function(env, reinterpret_cast<jclass>(env), argument);
}

OrnwickLibrary& TheOrnwickLibrary()
{
    static OrnwickLibrary library;
    return library;
}
