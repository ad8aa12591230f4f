#include "ui/kit/QtTranslations.h"

#include <QAbstractFileIconProvider>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace vn;

// Qt's own texts, which no code of ours sets, read Chinese once start-up has
// installed Qt's translations.
class QtTranslationsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Built in, so that a machine without the system's catalogues still has them.
        QVERIFY(QFile::exists(QStringLiteral(":/translations/qtbase_zh_CN.qm")));
        QVERIFY(installQtTranslations());
        // Once per process: a second call installs nothing more.
        QVERIFY(installQtTranslations());
    }

    void standardButtons_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("OK") << int(QDialogButtonBox::Ok) << QStringLiteral("确定");
        QTest::newRow("Cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("取消");
        QTest::newRow("Save") << int(QDialogButtonBox::Save) << QStringLiteral("保存");
        QTest::newRow("Open") << int(QDialogButtonBox::Open) << QStringLiteral("打开");
        QTest::newRow("Close") << int(QDialogButtonBox::Close) << QStringLiteral("关闭");
    }

    void standardButtons()
    {
        QFETCH(int, button);
        QFETCH(QString, text);
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
        const QString shown = box.button(QDialogButtonBox::StandardButton(button))->text();
        QVERIFY2(shown.startsWith(text), qPrintable(shown));
    }

    // The file dialog's kind column: folders from a word Qt's catalogue
    // lacks, files from the shared MIME database in the default locale.
    void fileKinds()
    {
        const QAbstractFileIconProvider provider;
        QCOMPARE(provider.type(QFileInfo(QDir::tempPath())), QStringLiteral("文件夹"));
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("templates.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[]");
        file.close();
        QCOMPARE(QLocale().language(), QLocale::Chinese);
        QCOMPARE(provider.type(QFileInfo(file.fileName())), QStringLiteral("JSON 文档"));
    }

    void lineEditMenu()
    {
        QLineEdit edit(QStringLiteral("loop://"));
        const std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            if (!action->isSeparator())
                texts << action->text();
        }
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("复制")), qPrintable(texts.join(' ')));
        QVERIFY2(texts.join(QLatin1Char(' ')).contains(QStringLiteral("粘贴")), qPrintable(texts.join(' ')));
    }
};

QTEST_MAIN(QtTranslationsTest)
#include "QtTranslationsTest.moc"
