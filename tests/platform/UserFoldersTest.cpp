/*
 * Checks how userDataFolder and userConfigFolder follow XDG_DATA_HOME and XDG_CONFIG_HOME: an
 * absolute value is used as given, while an unset, empty or relative value falls back to
 * .local/share and .config under the home folder.
 */
#include "platform/UserFolders.h"
#include "tests/support/ScopedVariable.h"

#include <QDir>
#include <QTest>

using namespace vn;

class UserFoldersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void xdgRule_data();
    void xdgRule();
};

void UserFoldersTest::xdgRule_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("config");
    const QString home = QDir::homePath();
    // A null array leaves the variable unset, while the next row sets it to an empty value; both
    // take the fallback.
    QTest::newRow("unset") << QByteArray() << home + "/.local/share" << home + "/.config";
    QTest::newRow("empty") << QByteArray("") << home + "/.local/share" << home + "/.config";
    // Both variables get the same value, so an absolute one names the same folder for both.
    QTest::newRow("absolute") << QByteArray("/srv/xdg") << "/srv/xdg" << "/srv/xdg";
    // Would follow the folder the program was started from.
    QTest::newRow("relative") << QByteArray("xdg") << home + "/.local/share" << home + "/.config";
    // A leading ./ is still relative and is treated like a plain name.
    QTest::newRow("dot") << QByteArray("./xdg") << home + "/.local/share" << home + "/.config";
}

void UserFoldersTest::xdgRule()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, data);
    QFETCH(QString, config);
    const test::ScopedVariable dataHome("XDG_DATA_HOME", value);
    const test::ScopedVariable configHome("XDG_CONFIG_HOME", value);
    QCOMPARE(userDataFolder(), data);
    QCOMPARE(userConfigFolder(), config);
}

QTEST_GUILESS_MAIN(UserFoldersTest)
#include "UserFoldersTest.moc"
