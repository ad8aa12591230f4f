#include "core/NodePool.h"
#include "core/RegionMemory.h"

#include "platform/MemoryTrim.h"

#include <QTest>

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory_resource>
#include <vector>

using namespace vn;

// A page's rows cut from regions of their own: a region goes back to the
// system with its last piece, and all of them with the resource, so what the
// page held leaves the resident set however the heap around it is used.
class RegionMemoryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void piecesShareARegionUntilItIsFull()
    {
        RegionMemory memory;
        std::vector<std::pair<void*, std::size_t>> pieces;
        std::size_t cut = 0;
        while (memory.regions() < 2) {
            const std::size_t size = 1000 + pieces.size() % 7 * 300;
            void* piece = memory.allocate(size, 8);
            QCOMPARE(reinterpret_cast<std::uintptr_t>(piece) % 8, std::uintptr_t(0));
            std::memset(piece, 0x5a, size);
            pieces.emplace_back(piece, size);
            cut += size;
        }
        // The first region held all it could before the second was taken.
        QVERIFY(cut > RegionMemory::RegionBytes - 4096);
        QCOMPARE(memory.bytes(), 2 * RegionMemory::RegionBytes);
        // Its pieces back, the first region goes; the one in use stays.
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
            memory.deallocate(pieces[i].first, pieces[i].second, 8);
        QCOMPARE(memory.regions(), std::size_t(1));
        memory.deallocate(pieces.back().first, pieces.back().second, 8);
        QCOMPARE(memory.regions(), std::size_t(1));
    }

    void piecesAreAlignedAsAsked()
    {
        RegionMemory memory;
        for (const std::size_t alignment : {std::size_t(8), std::size_t(64), std::size_t(4096), std::size_t(16384)}) {
            void* piece = memory.allocate(100, alignment);
            QCOMPARE(reinterpret_cast<std::uintptr_t>(piece) % alignment, std::uintptr_t(0));
            memory.deallocate(piece, 100, alignment);
        }
        QCOMPARE(memory.regions(), std::size_t(1));
    }

    void aLargePieceHasARegionOfItsOwn()
    {
        RegionMemory memory;
        void* small = memory.allocate(64, 16);
        const std::size_t large = 3 * RegionMemory::RegionBytes + 100;
        void* big = memory.allocate(large, 64);
        QCOMPARE(reinterpret_cast<std::uintptr_t>(big) % 64, std::uintptr_t(0));
        std::memset(big, 1, large);
        QCOMPARE(memory.regions(), std::size_t(2));
        QVERIFY(memory.bytes() >= RegionMemory::RegionBytes + large);
        // The small pieces go on in the region they were cut from.
        void* next = memory.allocate(64, 16);
        QCOMPARE(memory.regions(), std::size_t(2));
        QVERIFY(std::abs(static_cast<char*>(next) - static_cast<char*>(small)) < 1024);
        memory.deallocate(big, large, 64);
        QCOMPARE(memory.regions(), std::size_t(1));
        memory.deallocate(small, 64, 16);
        memory.deallocate(next, 64, 16);
    }

    // Rows of a pooled container over the regions: gone with the resource,
    // their memory leaves the resident set, trimmed heap or not.
    void aClosedPageLeavesTheResidentSet()
    {
        const qint64 before = residentMemoryKib();
        if (before < 0)
            QSKIP("the system does not say how much memory is resident");
        {
            RegionMemory memory;
            NodePool places(&memory);
            std::pmr::unsynchronized_pool_resource rows(&memory);
            struct Row {
                void* text;
                std::size_t size;
            };
            std::pmr::deque<Row> lines(&places);
            for (int i = 0; i < 120000; ++i) {
                const std::size_t size = std::size_t(200 + i % 300);
                void* text = rows.allocate(size, 8);
                std::memset(text, 'a' + i % 26, size);
                lines.push_back({text, size});
            }
            QVERIFY(memory.bytes() >= 24u * 1024 * 1024);
            QVERIFY(residentMemoryKib() - before >= 24 * 1024);
        }
        // A checked build keeps an eighth of it for its own bookkeeping.
        QVERIFY2(residentMemoryKib() - before < 6 * 1024,
                 qPrintable(QStringLiteral("%1 KiB still resident").arg(residentMemoryKib() - before)));
    }
};

QTEST_GUILESS_MAIN(RegionMemoryTest)
#include "RegionMemoryTest.moc"
