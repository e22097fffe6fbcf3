// How much memory the web process's script engine plans its collections for.
//
// The engine sizes the heap it lets grow between full collections by the machine's memory:
// on a machine of many gigabytes a page of a few hundred megabytes counts as small, and its
// garbage may pile up long before a full collection gives it back. Each show of a tab reads
// its lists afresh (20,000 trades, years of closes), so the web process climbed by some
// 40 MB a second of use to well over a gigabyte, then fell back by half. Told that the
// machine has 1 GB, the engine collected in smaller steps and the same cycle of every tab
// held the window's processes near 540 MB (at most some 650); told 384 MB, it doubles its
// heap between collections only up to about 100 MB, and the cycle held them near 500 MB
// (at most some 530) at the same number of cycles a minute, the keys and dialogs as quick.
// A machine with less memory gets its own figure. Decided once, before any thread is
// started: the web processes read it from the environment they inherit.
#pragma once

#include <cstdint>

namespace vorlane {

// The script engine's variable for the memory it plans for, in bytes.
inline constexpr const char* kScriptRamVariable = "JSC_forceRAMSize";

// The memory the web process's script engine plans for at most.
inline constexpr std::uint64_t kWebScriptRamBytes = std::uint64_t{384} << 20;

// The machine's physical memory in bytes (0 when it cannot be read).
std::uint64_t physical_memory_bytes();

// Sets the variable to the smaller of `physical_bytes` and kWebScriptRamBytes (a machine
// whose memory is unknown gets kWebScriptRamBytes); a value already in the environment is
// left as it is. Returns the value in force. Call it first in main, before any thread
// exists (it changes the environment).
std::uint64_t plan_web_script_memory(std::uint64_t physical_bytes = physical_memory_bytes());

}  // namespace vorlane
