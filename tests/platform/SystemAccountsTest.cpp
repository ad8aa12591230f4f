#include "platform/SystemAccounts.h"

#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

using namespace vn::platform;

namespace {

// An id no account or group on a test machine has.
constexpr unsigned Nobody = 2147480001u;

} // namespace

// Accounts and groups as the system's databases have them: the names the
// plain lookups give, and for an id without an entry, nothing found.
class SystemAccountsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void thisAccount()
    {
        const passwd* expected = ::getpwuid(::geteuid());
        QVERIFY(expected);
        const AccountEntry entry = accountOf(::geteuid());
        QVERIFY(entry.found);
        QCOMPARE(entry.name, QString::fromLocal8Bit(expected->pw_name));
        QCOMPARE(entry.group, expected->pw_gid);
    }

    void thisGroup()
    {
        const group* expected = ::getgrgid(::getegid());
        QVERIFY(expected);
        const GroupEntry entry = groupOf(::getegid());
        QVERIFY(entry.found);
        QCOMPARE(entry.name, QString::fromLocal8Bit(expected->gr_name));
    }

    void noEntry()
    {
        QVERIFY(!::getpwuid(uid_t(Nobody)) && !::getgrgid(gid_t(Nobody)));
        QVERIFY(!accountOf(uid_t(Nobody)).found);
        const GroupEntry entry = groupOf(gid_t(Nobody));
        QVERIFY(!entry.found);
        QCOMPARE(entry.name, QString::number(Nobody));
        QVERIFY(entry.members.isEmpty());
    }
};

QTEST_GUILESS_MAIN(SystemAccountsTest)
#include "SystemAccountsTest.moc"
