#pragma once

#include <cstddef>

namespace vn::platform {

// Memory taken from the system in whole pages, apart from the heap, and given
// back to it whole: nothing else the process allocates lands among it, and
// once given back it no longer counts towards the resident set.

// `bytes` (a multiple of `alignment`, itself a power of two and a multiple of
// the system's page) at an address that is a multiple of `alignment`;
// null when the system has none to give.
void* takePages(std::size_t bytes, std::size_t alignment);
// Gives back what takePages handed out, whole.
void givePages(void* at, std::size_t bytes);

} // namespace vn::platform
