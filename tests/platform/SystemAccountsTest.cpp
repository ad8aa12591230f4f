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
    // What the plain lookups say of this process's account and group.
    void thisProcess()
    {
        const passwd* account = ::getpwuid(::geteuid());
        const group* itsGroup = ::getgrgid(::getegid());
        QVERIFY(account && itsGroup);
        const AccountEntry accountEntry = accountOf(::geteuid());
        const GroupEntry groupEntry = groupOf(::getegid());
        QVERIFY(accountEntry.found && groupEntry.found);
        QCOMPARE(accountEntry.name, QString::fromLocal8Bit(account->pw_name));
        QCOMPARE(accountEntry.group, account->pw_gid);
        QCOMPARE(groupEntry.name, QString::fromLocal8Bit(itsGroup->gr_name));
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
