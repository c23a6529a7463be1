/*
 * Loads a library by name and looks up its functions. On Windows this uses the Win32 loader with a
 * UTF-16 name; elsewhere it uses dlopen and dlsym. A failed load leaves _module null, so
 * isLoaded() is false and every symbol lookup answers null.
 */
#include "platform/win32/dynamic_library.hpp"

#include "platform/win32/utf16.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace corvantis::win32 {

#if defined(_WIN32)

DynamicLibrary::DynamicLibrary(const std::string& name) {
  // LoadLibraryW needs UTF-16, so the UTF-8 name is converted first.
  const std::u16string wide = toUtf16(name);
  _module = reinterpret_cast<void*>(LoadLibraryW(reinterpret_cast<const wchar_t*>(wide.c_str())));
}

DynamicLibrary::~DynamicLibrary() {
  if (_module) FreeLibrary(static_cast<HMODULE>(_module));
}

void* DynamicLibrary::symbol(const char* name) {
  if (!_module) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(_module), name));
}

#else

// RTLD_NOW resolves every symbol at load time. RTLD_LOCAL keeps the library's symbols out of the
// global namespace.
DynamicLibrary::DynamicLibrary(const std::string& name) { _module = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL); }

DynamicLibrary::~DynamicLibrary() {
  if (_module) dlclose(_module);
}

void* DynamicLibrary::symbol(const char* name) {
  if (!_module) return nullptr;
  return dlsym(_module, name);
}

#endif

}  // namespace corvantis::win32
