// Crashes in a thread of its own, as a fault in a worker would; whatever runs it must report a failure.
#include <cstdint>
#include <cstdio>
#include <thread>

int main() {
  std::puts("crashing");
  std::fflush(stdout);
  std::thread([] { *reinterpret_cast<volatile int*>(std::uintptr_t{8}) = 1; }).join();
  std::puts("survived");
  return 0;
}
