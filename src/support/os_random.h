#pragma once
// The operating system's cryptographic random source.

#include <cstddef>
#include <span>

namespace vantore {

// Fills the buffer; aborts the process if the system cannot supply randomness, since every
// caller (identifiers, screenshot moments) would otherwise silently lose its guarantees.
void fill_os_random(std::span<std::byte> out);

}  // namespace vantore
