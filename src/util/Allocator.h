#pragma once

// Process-wide settings of the C library's allocator.
namespace Allocator {

// Bounds the allocator's per-thread pools to four: with one pool per worker
// thread, memory a catalogue of thousands of products freed on one thread
// stayed resident while another thread's pool grew. With two, the picture
// threads queued for the pool lock behind the main and database threads,
// which made a first sign-in of 50,000 products a tenth slower; three held
// a third more memory than two or four. Once per process; call it before the
// worker threads start.
void limitArenas();

// Hands the pools' free memory back to the system. A screen that made and
// dropped megabytes in many small pieces leaves them free but mapped: the
// pools give back only what lies at their ends.
void releaseFreeMemory();

} // namespace Allocator
