// A recording played back as a page of a real window, driven offscreen by
// its controls' object names: opened from the connection form and from the
// window's entry, paused, sped up, moved by the slider and by a typed time;
// its log shows what came; it sends nothing and records nothing.

#include "PageFixture.h"

#include "core/PlaybackLink.h"
#include "tests/core/HandMadeRecording.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/PlaybackBar.h"
#include "ui/pages/SendBar.h"
#include "ui/views/LogView.h"
#include "ui/window/ConnectionSidebar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <ctime>

using namespace vn;
using namespace vn::test;
using Phase = PlaybackLink::Phase;

namespace {

// 2026-12-14 16:20:01 in Shanghai.
constexpr qint64 T0 = 1797236401000;

template <typename T>
T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

qint64 local(int hour, int minute, int second)
{
    return QDateTime(QDate(2026, 12, 14), QTime(hour, minute, second)).toMSecsSinceEpoch();
}

} // namespace

class PlaybackPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;

private Q_SLOTS:
    void initTestCase()
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
        QVERIFY(m_dir.isValid());
        // A line a second for ten minutes, and a wave line with each.
        HandMadeRecording made;
        for (int k = 0; k <= 600; ++k)
            made.received(T0 + 1000 * k, "line " + QByteArray::number(k) + "\n@wave v=" + QByteArray::number(k) + "\n");
        m_file = m_dir.filePath(QStringLiteral("Board A_2026-12-14.rec"));
        QVERIFY(made.save(m_file));
    }

    void controlsDriveThePlayback()
    {
        PageFixture fixture;
        SessionPage* page = fixture.window->openPlayback(m_file);
        QVERIFY(page);
        Channel* channel = page->channel();
        QVERIFY(channel);
        PlaybackLink* link = channel->playback();
        QVERIFY(link);
        QCOMPARE(page->title().isEmpty() ? channel->name() : page->title(), QStringLiteral("回放 · Board A_2026-12-14"));

        auto* bar = child<PlaybackBar>(page, "playbackBar");
        QVERIFY(bar);
        QTRY_VERIFY(bar->isVisible());
        QTRY_COMPARE(link->phase(), Phase::Playing);
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("line 0")));
        // What the page does not do for a recording.
        QVERIFY(!child<IconButton>(page, "recordToFile")->isVisible());
        QVERIFY(!page->sendBar()->sendButton->isEnabled());
        QCOMPARE(page->sendBar()->textBox->placeholderText(), QStringLiteral("回放记录为只读数据源，不能发送"));
        auto* time = child<QLabel>(page, "playbackTime");
        QTRY_VERIFY(time->text().startsWith(QStringLiteral("2026-12-14 16:20:0")));
        QVERIFY(time->text().endsWith(QStringLiteral(" / 16:30:01.000")));
        QVERIFY(child<QLabel>(page, "playbackState")->text().startsWith(QStringLiteral("回放中")));

        auto* pause = child<IconButton>(page, "playbackPause");
        QCOMPARE(pause->iconName(), QStringLiteral("pause"));
        pause->click();
        QCOMPARE(link->phase(), Phase::Paused);
        QCOMPARE(pause->iconName(), QStringLiteral("play"));
        QCOMPARE(pause->toolTip(), QStringLiteral("继续回放"));
        QCOMPARE(child<QLabel>(page, "playbackState")->text(), QStringLiteral("已暂停"));

        // A typed time, then one that is no time, then one outside the span.
        auto* jump = child<QLineEdit>(page, "playbackJump");
        jump->setText(QStringLiteral("16:25:00"));
        QTest::keyClick(jump, Qt::Key_Return);
        QCOMPARE(link->positionMs(), local(16, 25, 0));
        QVERIFY(jump->text().isEmpty());
        QTRY_VERIFY(time->text().startsWith(QStringLiteral("2026-12-14 16:25:00.000")));
        jump->setText(QStringLiteral("soon"));
        QTest::keyClick(jump, Qt::Key_Return);
        QCOMPARE(fixture.statusMessage(),
                 QStringLiteral("操作失败：时间格式无效，请输入 16:20:05、16:20:05.250 或 2026-12-14 16:20:05，收到的是 soon"));
        jump->setText(QStringLiteral("2026-12-14 17:00"));
        QTest::keyClick(jump, Qt::Key_Return);
        QCOMPARE(fixture.statusMessage(),
                 QStringLiteral("操作失败：2026-12-14 17:00 不在记录的时间范围内（2026-12-14 16:20:01.000 至 2026-12-14 16:30:01.000）"));
        QCOMPARE(link->positionMs(), local(16, 25, 0));

        // The slider, dragged to the middle and let go.
        auto* slider = child<QSlider>(page, "playbackPosition");
        QCOMPARE(slider->value(), int(299000.0 * PlaybackBar::SliderSteps / 600000));
        slider->setSliderDown(true);
        slider->setSliderPosition(PlaybackBar::SliderSteps / 10);
        QCOMPARE(link->positionMs(), local(16, 25, 0));
        slider->setSliderDown(false);
        QCOMPARE(link->positionMs(), T0 + 60000);

        // The speed, then on to the end.
        auto* speed = child<Combo>(page, "playbackSpeed");
        QCOMPARE(speed->currentText(), QStringLiteral("1×"));
        speed->setCurrentIndex(3);
        Q_EMIT speed->activated(3);
        QCOMPARE(link->speed(), PlaybackSpeed::Fastest);
        pause->click();
        QTRY_COMPARE_WITH_TIMEOUT(link->phase(), Phase::Ended, 30000);
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("line 600")));
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("回放结束：")));
        QTRY_COMPARE(child<QLabel>(page, "playbackState")->text(), QStringLiteral("回放结束"));
        QCOMPARE(pause->toolTip(), QStringLiteral("从头再放一遍"));
        QVERIFY(page->logView()->plainText().contains(QStringLiteral("回放跳到 2026-12-14 16:25:00.000")));

        // A send from the page is refused with the reason.
        page->sendBar()->textBox->setPlainText(QStringLiteral("AT"));
        page->sendCurrent();
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：回放记录为只读数据源，不能发送"));
        QCOMPARE(channel->txBytes(), 0);
        QVERIFY(!channel->recording());
    }

    // From the connection form: the kind "回放记录", the file, connect.
    void openedFromTheForm()
    {
        PageFixture fixture;
        auto* selector = child<QComboBox>(fixture.window.get(), "protocolSelector");
        selector->setCurrentIndex(selector->findData(QStringLiteral("playback")));
        QCOMPARE(selector->currentText(), QStringLiteral("回放记录"));
        auto* file = child<QLineEdit>(fixture.window.get(), "recordingFile");
        QVERIFY(file->isVisible());
        QVERIFY(child<QPushButton>(fixture.window.get(), "chooseRecording")->isVisible());

        // Nothing chosen: the form says what is missing.
        fixture.window->connectionAction();
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：请选择要回放的记录文件（.rec，或同名的 .log）"));

        // A .log plays from its .rec.
        const QString log = m_file.chopped(4) + QStringLiteral(".log");
        file->setText(log);
        fixture.window->connectionAction();
        Channel* channel = fixture.window->current()->channel();
        QVERIFY(channel);
        QVERIFY(channel->playback());
        QCOMPARE(channel->playback()->file(), m_file);
        QTRY_VERIFY(fixture.window->current()->asSession()->logView()->plainText().contains(QStringLiteral("line 0")));
    }

    // The page reads the recording as its page did: in its encoding, in HEX
    // when it showed HEX.
    void readAsItWasRecorded()
    {
        const QString file = m_dir.filePath(QStringLiteral("gbk.rec"));
        QVERIFY(HandMadeRecording(1, QString(), QStringLiteral("serial:loop://"), QStringLiteral("gbk"), true)
                    .received(T0, QByteArray("\xc9\xe8\xb1\xb8\n"))
                    .save(file));
        PageFixture fixture;
        SessionPage* page = fixture.window->openPlayback(file);
        QVERIFY(page);
        QTRY_COMPARE(page->sendBar()->encoding->currentText(), QStringLiteral("gbk"));
        QVERIFY(child<IconButton>(page, "hexDisplay")->isChecked());
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("C9 E8 B1 B8")));
        child<IconButton>(page, "hexDisplay")->click();
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("设备")));
    }

    // A file that is no recording is refused with the cause, where the user
    // looks after asking for it.
    void aFileThatIsNoRecording()
    {
        const QString text = m_dir.filePath(QStringLiteral("notes.rec"));
        QVERIFY(writeBytes(text, "just some notes\n"));
        PageFixture fixture;
        SessionPage* page = fixture.window->openPlayback(text);
        QVERIFY(page);
        QTRY_VERIFY(page->channel()->hasFailed());
        QCOMPARE(page->channel()->error(), QStringLiteral("不是 Varnelle 记录文件（缺少 VNREC 文件头）：") + text);
        QTRY_VERIFY(page->logView()->plainText().contains(QStringLiteral("不是 Varnelle 记录文件")));
        QCOMPARE(fixture.window->openPlayback(m_dir.filePath(QStringLiteral("gone.rec"))) != nullptr, true);
        QCOMPARE(fixture.statusMessage(), QStringLiteral("操作失败：记录文件不存在：") + m_dir.filePath(QStringLiteral("gone.rec")));
    }
};

QTEST_MAIN(PlaybackPageTest)
#include "PlaybackPageTest.moc"
