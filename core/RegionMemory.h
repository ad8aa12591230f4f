#pragma once

#include <cstddef>
#include <memory_resource>

namespace vn {

// Memory of its own for one page's bulk data (a log's rows and their places):
// pieces cut in turn from regions the system hands out apart from the heap.
// A region goes back to the system as soon as its last piece comes back, and
// every region goes with the resource. So a page's rows never lie among the
// heap's pieces, where a long-lived allocation made beside them (the shared
// history, a cache) would keep the memory of the closed page resident: closing
// the page gives its regions back whole.
//
// Pieces are not reused one by one (the pools a container keeps on top of it
// do that); a region is reused once all of it came back. One thread only.
class RegionMemory : public std::pmr::memory_resource {
public:
    static constexpr std::size_t RegionBytes = 256 * 1024;

    RegionMemory() = default;
    RegionMemory(const RegionMemory&) = delete;
    RegionMemory& operator=(const RegionMemory&) = delete;
    ~RegionMemory() override;

    // The regions held now, and their bytes.
    std::size_t regions() const { return m_regions; }
    std::size_t bytes() const { return m_bytes; }

protected:
    void* do_allocate(std::size_t bytes, std::size_t alignment) override;
    void do_deallocate(void* at, std::size_t bytes, std::size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

private:
    struct Region;

    Region* open(std::size_t payload);
    void close(Region* region);

    Region* m_current = nullptr;  // where the next piece is cut, if it fits
    Region* m_first = nullptr;    // every region held, linked
    std::size_t m_regions = 0;
    std::size_t m_bytes = 0;
};

} // namespace vn
