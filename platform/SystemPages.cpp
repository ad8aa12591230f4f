#include "platform/SystemPages.h"

#include <cstdint>
#include <sys/mman.h>

namespace vn::platform {

void* takePages(std::size_t bytes, std::size_t alignment)
{
    // The system aligns a mapping to its page only: ask for one alignment
    // more and give back what lies before and after the aligned part.
    const std::size_t mapped = bytes + alignment;
    void* at = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(at);
    const std::uintptr_t aligned = (start + alignment - 1) & ~(std::uintptr_t(alignment) - 1);
    if (aligned > start)
        ::munmap(at, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + bytes)
        ::munmap(reinterpret_cast<void*>(aligned + bytes), end - (aligned + bytes));
    return reinterpret_cast<void*>(aligned);
}

void givePages(void* at, std::size_t bytes)
{
    if (at)
        ::munmap(at, bytes);
}

} // namespace vn::platform
