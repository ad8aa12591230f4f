/*
 * Exercises Descriptor, the owner of one open file descriptor. Each slot opens /dev/null and
 * watches the raw number with fcntl to see whether it is still open. The cases cover going out of
 * scope, move construction, move assignment and reset.
 */
#include "platform/Descriptor.h"

#include <QTest>

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

using namespace vn::platform;

namespace {

int openNull()
{
    // O_CLOEXEC keeps the test's descriptors out of any child process.
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

bool isOpenDescriptor(int fd)
{
    // F_GETFD fails with EBADF only on a closed number; any other result counts as open.
    return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

} // namespace

// A descriptor has one owner: it is closed once, when its owner goes or
// takes another, and a move leaves nothing behind to close it twice.
class DescriptorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void closesWhenItGoes()
    {
        int fd = -1;
        {
            const Descriptor held(openNull());
            fd = held.get();
            QVERIFY(held.isOpen());
            QVERIFY(isOpenDescriptor(fd));
        }
        // Leaving the block destroyed held, which must have closed the number.
        QVERIFY(!isOpenDescriptor(fd));
    }

    void aMoveLeavesNone()
    {
        Descriptor first(openNull());
        const int fd = first.get();
        Descriptor second(std::move(first));
        // The moved-from object reports itself closed, so its destructor leaves fd alone.
        QVERIFY(!first.isOpen());
        QCOMPARE(second.get(), fd);
        Descriptor third;
        third = std::move(second);
        QVERIFY(!second.isOpen());
        QCOMPARE(third.get(), fd);
        // Two moves and no close: the number is still open, now owned by third.
        QVERIFY(isOpenDescriptor(fd));
    }

    void takingAnotherClosesTheFirst()
    {
        Descriptor held(openNull());
        const int first = held.get();
        Descriptor other(openNull());
        const int second = other.get();
        held = std::move(other);
        // Assigning over held closed the descriptor it owned before.
        QVERIFY(!isOpenDescriptor(first));
        QCOMPARE(held.get(), second);
        held.reset();
        QVERIFY(!held.isOpen());
        QVERIFY(!isOpenDescriptor(second));
    }
};

QTEST_GUILESS_MAIN(DescriptorTest)
#include "DescriptorTest.moc"
