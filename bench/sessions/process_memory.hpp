#pragma once
// What the process holds, for the soak: resident set, the allocator's bytes in use and free (over every
// arena, from malloc_info) and CPU time.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace corvantis::bench {

struct ProcessMemory {
  double rssMb = 0;
  double heapInUseMb = 0;   // allocated and not freed, mapped chunks included
  double heapFreeMb = 0;    // held by the arenas but free: fragmentation once it stops shrinking
  double cpuSeconds = 0;    // user and system
};

// The size="N" of the last `<tag type="TYPE" ...>` in malloc_info's text: the totals over all arenas
// come after the per-arena sections.
inline double lastSize(const std::string& xml, const std::string& tagAndType) {
  const auto at = xml.rfind(tagAndType);
  if (at == std::string::npos) return 0;
  const auto size = xml.find("size=\"", at);
  return size == std::string::npos ? 0 : std::strtod(xml.c_str() + size + 6, nullptr);
}

inline ProcessMemory processMemory() {
  ProcessMemory m;
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  constexpr double kMb = 1024.0 * 1024.0;
  m.rssMb = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMb;
  char* text = nullptr;
  std::size_t length = 0;
  if (FILE* stream = open_memstream(&text, &length)) {
    malloc_info(0, stream);
    std::fclose(stream);
    const std::string xml(text, length);
    std::free(text);
    const double free = lastSize(xml, "<total type=\"fast\"") + lastSize(xml, "<total type=\"rest\"");
    const double system = lastSize(xml, "<system type=\"current\"");
    m.heapFreeMb = free / kMb;
    m.heapInUseMb = (system - free + lastSize(xml, "<total type=\"mmap\"")) / kMb;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  m.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return m;
}

}  // namespace corvantis::bench
