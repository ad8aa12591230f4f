// Stopped by the system (SIGTERM at logout, a closed terminal) in the middle
// of an XMODEM send from a page's transfer dialog: the window closes as its
// user would close it, the send ends as its Cancel button ends it, and the
// receiver hears CAN CAN and ends at once rather than waiting through its
// retries; the port is let go after, before the process goes.

#include "core/Channel.h"
#include "core/SerialFarewell.h"
#include "core/SerialTransfer.h"
#include "platform/QuitSignals.h"
#include "tests/support/PortHolder.h"
#include "tests/support/TestSupport.h"
#include "ui/kit/Combo.h"
#include "ui/pages/FileTransferDialog.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace vn;
using vn::test::PortHolder;

namespace {

template <typename T>
T* child(QWidget* parent, const char* name)
{
    return parent->findChild<T*>(QLatin1String(name));
}

} // namespace

class QuitDuringTransferTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sigtermCancelsTheSend();
};

void QuitDuringTransferTest::sigtermCancelsTheSend()
{
    test::SocatPair pair;
    QVERIFY(pair.start());
    const QString device = QFileInfo(pair.portA()).canonicalFilePath();
    QTemporaryDir dir;
    QVERIFY(test::writeBytes(dir.filePath(QStringLiteral("in.bin")), test::randomBytes(256 * 1024, 3)));

    test::WorkspaceFixture fixture;
    Window* window = fixture.open();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // As the program wires it: a stop request closes the root window.
    QuitSignals quit;
    QVERIFY(quit.isActive());
    connect(&quit, &QuitSignals::requested, window, [window] { window->close(); });

    QLineEdit* port = child<QComboBox>(window, "serialPort")->lineEdit();
    port->setFocus();
    QTest::keyClick(port, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(port, pair.portA());
    QTest::keyClick(port, Qt::Key_Tab);
    QTest::mouseClick(child<QWidget>(window, "sidebar")->findChild<QPushButton*>("primary"), Qt::LeftButton);
    Channel* channel = window->current()->channel();
    QVERIFY(channel);
    QTRY_COMPARE(channel->state(), ConnectionState::Connected);

    QTRY_VERIFY(child<QWidget>(window, "serialFileTransfer")->isEnabled());
    QTest::mouseClick(child<QWidget>(window, "serialFileTransfer"), Qt::LeftButton);
    FileTransferDialog* dialog = nullptr;
    QTRY_VERIFY((dialog = window->findChild<FileTransferDialog*>()) != nullptr);
    child<Combo>(dialog, "transferDirection")->setCurrentIndex(0);
    child<Combo>(dialog, "transferProtocol")->setCurrentIndex(1);
    child<QLineEdit>(dialog, "transferPath")->setText(dir.filePath(QStringLiteral("in.bin")));

    // rx needs a real tty under it: it runs behind socat on the far end.
    QProcess rx;
    rx.setWorkingDirectory(dir.path());
    rx.setProcessChannelMode(QProcess::MergedChannels);
    rx.start(QStringLiteral("timeout"), {QStringLiteral("60"), QStringLiteral("socat"),
                                         QStringLiteral("FILE:%1,raw,echo=0").arg(pair.portB()),
                                         QStringLiteral("EXEC:rx -c -b out.bin")});
    QVERIFY(rx.waitForStarted(10000));
    QTest::mouseClick(child<QPushButton>(dialog, "transferStart"), Qt::LeftButton);
    SerialTransfer* send = dialog->engine();
    QVERIFY(send->active());
    QTRY_VERIFY_WITH_TIMEOUT(send->transferred() >= 1024, 30000);
    QVERIFY(send->active());

    QTRY_VERIFY(send->awaitingReply());
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QTRY_VERIFY(!window->isVisible());
    QCOMPARE(channel->state(), ConnectionState::Closed);
    QVERIFY(!channel->transferActive());
    // As the program does once its loop has ended: the port, kept until rx
    // has answered the block on its way, is let go before the process goes.
    fixture.engine.serialFarewells().settle();
    QVERIFY(fixture.engine.serialFarewells().empty());
    QVERIFY(!PortHolder::flockRefused(device));
    QTRY_VERIFY_WITH_TIMEOUT(rx.state() == QProcess::NotRunning, 20000);
    const QString said = QString::fromLocal8Bit(rx.readAll());
    QVERIFY2(said.contains(QStringLiteral("Sender Cancelled")), qPrintable(said));
    QVERIFY(rx.exitCode() != 0);
}

QTEST_MAIN(QuitDuringTransferTest)
#include "QuitDuringTransferTest.moc"
