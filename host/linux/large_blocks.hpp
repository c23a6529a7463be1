#pragma once
// glibc serves a block at or above its mmap threshold from a mapping of its own and unmaps it when it is
// freed. Out of the box the threshold rises to the size of every mapped block freed (up to 32 MB), so
// that later blocks of that size come from the heap, where a freed run stays resident. The chart's
// level-of-detail arrays, a dozen of a few MB each replaced by fresh ones every ten minutes or so, then
// leave about 24 MB resident and unused for the rest of the session. A fixed threshold keeps every block
// of 1 MiB or more mapped, and returned to the system when freed.
#include <malloc.h>

namespace corvantis::host {

inline void keepLargeBlocksMapped() { mallopt(M_MMAP_THRESHOLD, 1 << 20); }

}  // namespace corvantis::host
