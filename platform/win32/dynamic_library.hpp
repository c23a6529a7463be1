#pragma once
// A library whose functions are looked up by name at run time (LoadLibraryW / GetProcAddress on
// Windows). Code that binds an API this way takes a SymbolSource, so tests hand it a fake table.

#include <memory>
#include <string>

namespace corvantis::win32 {

class SymbolSource {
 public:
  virtual ~SymbolSource() = default;
  // False when the library could not be opened; every lookup then answers null.
  virtual bool isLoaded() const = 0;
  // The function's address, or null when the library has no such function.
  virtual void* symbol(const char* name) = 0;
};

// Opens the library by name and keeps it loaded for the object's life. On Linux, where there is no
// Windows library to load, the same call goes to the dynamic loader, which finds no "kernel32.dll".
class DynamicLibrary final : public SymbolSource {
 public:
  explicit DynamicLibrary(const std::string& name);
  ~DynamicLibrary() override;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  bool isLoaded() const override { return _module != nullptr; }
  void* symbol(const char* name) override;

 private:
  void* _module = nullptr;
};

}  // namespace corvantis::win32
