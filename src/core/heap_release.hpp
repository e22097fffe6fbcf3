// Giving the C allocator's freed pages back to the system after a large command.
//
// A reply of megabytes (the whole ledger, every cleared cycle) is worked out from tens of
// thousands of small blocks: decoded rows, their texts, the pieces of the reply. They are
// freed once the reply is written, but they lie in the arena of the worker thread that
// ran the command, between blocks still in use, so the allocator keeps their pages. Each
// worker holds its own arena, and the window's process grew by tens of megabytes over an
// hour of reading the ledger again and again. Those pages are given back after each
// large reply, on the worker, once the reply has been handed over.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace vorlane {

// A reply at least this large is worth the pass over the arenas (milliseconds on an idle machine).
inline constexpr std::size_t kReleaseHeapAfterReplyBytes = 1024 * 1024;

// A pass after another within this time is left out.
inline constexpr std::chrono::seconds kReleaseHeapAtMostEvery{10};

// Hands every whole free page of every arena back to the system, unless a pass ran less
// than kReleaseHeapAtMostEvery ago. The blocks stay the allocator's; a page is filled
// again by the first write after it. `free_caches` runs first, in the same pass, so what
// it frees is given back too.
void release_freed_heap(const std::function<void()>& free_caches = {});

}  // namespace vorlane
