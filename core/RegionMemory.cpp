#include "core/RegionMemory.h"

#include "platform/SystemPages.h"

#include <algorithm>
#include <cstdint>
#include <new>

namespace vn {

namespace {

constexpr std::size_t kPage = 4096;

std::size_t roundUp(std::size_t value, std::size_t step)
{
    return (value + step - 1) / step * step;
}

} // namespace

// At the start of every region: it is found again from any piece by the
// piece's address rounded down to a whole region.
struct RegionMemory::Region {
    std::size_t size = 0;   // bytes taken from the system
    std::size_t used = 0;   // bytes cut so far, this header included
    std::size_t live = 0;   // pieces not yet given back
    Region* previous = nullptr;
    Region* next = nullptr;
};

RegionMemory::~RegionMemory()
{
    while (m_first)
        close(m_first);
}

RegionMemory::Region* RegionMemory::open(std::size_t payload)
{
    // A piece larger than a region gets a region of its own size; it still
    // starts in the region's first RegionBytes, so it finds its header.
    const std::size_t size = std::max(RegionBytes, roundUp(sizeof(Region) + payload, kPage));
    void* at = platform::takePages(size, RegionBytes);
    if (!at)
        throw std::bad_alloc();
    auto* region = new (at) Region;
    region->size = size;
    region->used = sizeof(Region);
    region->next = m_first;
    if (m_first)
        m_first->previous = region;
    m_first = region;
    ++m_regions;
    m_bytes += size;
    return region;
}

void RegionMemory::close(Region* region)
{
    if (region->previous)
        region->previous->next = region->next;
    else
        m_first = region->next;
    if (region->next)
        region->next->previous = region->previous;
    if (m_current == region)
        m_current = nullptr;
    --m_regions;
    m_bytes -= region->size;
    const std::size_t size = region->size;
    region->~Region();
    platform::givePages(region, size);
}

void* RegionMemory::do_allocate(std::size_t bytes, std::size_t alignment)
{
    // Regions are aligned to their size, so a piece can be to anything up to it
    // (the pools ask for their chunks aligned to their blocks).
    if (alignment > RegionBytes)
        throw std::bad_alloc();
    const auto cut = [bytes, alignment](Region* region) -> void* {
        const auto base = reinterpret_cast<std::uintptr_t>(region);
        const std::size_t offset = roundUp(base + region->used, alignment) - base;
        if (offset + bytes > region->size)
            return nullptr;
        region->used = offset + bytes;
        ++region->live;
        return reinterpret_cast<void*>(base + offset);
    };
    if (m_current) {
        if (void* piece = cut(m_current))
            return piece;
    }
    Region* region = open(bytes + alignment);
    // A region of its own for a large piece is never cut again: a piece past
    // its first RegionBytes would not find its header.
    if (region->size == RegionBytes)
        m_current = region;
    return cut(region);
}

void RegionMemory::do_deallocate(void* at, std::size_t, std::size_t)
{
    auto* region = reinterpret_cast<Region*>(reinterpret_cast<std::uintptr_t>(at) & ~(RegionBytes - 1));
    if (--region->live > 0)
        return;
    if (region == m_current) {
        // Emptied, it is cut again from its start.
        region->used = sizeof(Region);
        return;
    }
    close(region);
}

} // namespace vn
