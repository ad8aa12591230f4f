#pragma once

#include <memory_resource>

namespace vn {

// Storage of their own for containers whose nodes turn over all day (the
// journal's event places, wave samples, a log's rows): nodes freed go back
// to the pool and are taken again, so none of them is left alone on a page
// of the common heap that a closed page gave back. Chunks stay small, at
// most a few kilobytes ahead of what the container holds; the pool keeps its
// high-water mark until it is destroyed.
class NodePool : public std::pmr::unsynchronized_pool_resource {
public:
    NodePool() : std::pmr::unsynchronized_pool_resource(options()) {}
    // Chunks from `upstream` instead of the heap.
    explicit NodePool(std::pmr::memory_resource* upstream)
        : std::pmr::unsynchronized_pool_resource(options(), upstream)
    {
    }

private:
    static std::pmr::pool_options options()
    {
        std::pmr::pool_options options;
        // A deque's node is 512 bytes; its map, larger now and then, comes
        // from the heap.
        options.largest_required_pool_block = 512;
        options.max_blocks_per_chunk = 16;
        return options;
    }
};

} // namespace vn
