#pragma once
// Handing freed memory back to the operating system. The C library keeps freed blocks for
// later allocations, and a block below its mapping threshold (a full-HD or Ultra HD frame,
// once a frame has been freed) stays resident after free(); a program that has just let go
// of large buffers for a long while asks for them to be returned.

namespace vantore {

void return_free_memory();

}  // namespace vantore
