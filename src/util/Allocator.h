#pragma once

// Process-wide settings of the C library's allocator.
namespace Allocator {

// Bounds the allocator's per-thread pools to two: with one pool per worker
// thread, memory a catalogue of thousands of products freed on one thread
// stayed resident while another thread's pool grew. Once per process; call
// it before the worker threads start.
void limitArenas();

} // namespace Allocator
