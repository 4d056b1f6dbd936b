#pragma once
// Handing freed memory back to the operating system. The C library keeps freed blocks for
// later allocations, and a block below its mapping threshold (a full-HD or Ultra HD frame,
// once a frame has been freed) stays resident after free(); a program that has just let go
// of large buffers for a long while asks for them to be returned.

namespace vantore {

void return_free_memory();

// The agent's allocation policy: a block of 256 KB or more gets a mapping of its own, handed
// straight back to the system when it is freed. A screen capture needs tens of megabytes for a
// moment on a worker thread; kept in a heap, they would raise it for the rest of the day.
void return_large_blocks_when_freed();

}  // namespace vantore
