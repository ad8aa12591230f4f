/*
 * Drives a Window's serial port box through its PortPoll, with the system's port listing replaced
 * by a provider lambda that returns the `provided` array, so each test decides which ports exist.
 * `list` sets that array and asks for a refresh, and `choose` picks an item the way a user's click
 * would. init opens a fresh workspace window for each test and starts it with an empty listing,
 * and cleanup drops the fixture. The tests check item order and data, tooltips, the details and
 * note labels, typed paths, the device watch, the item delegate, and that one listing fills a
 * torn-off window too. Tests that need a pseudo terminal pair use socat and skip when it is not
 * installed.
 */
#include "core/Channel.h"
#include "platform/DeviceWatch.h"
#include "tests/support/TestSupport.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/SessionPage.h"
#include "ui/window/PortPoll.h"
#include "ui/window/Window.h"

#include "WorkspaceFixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace vn;

namespace {

// Item data roles the tests read from the port box: the USB Serial/JTAG flag and the whole listed
// port object. Their values must match the roles the box stores its items under, or every itemData
// check reads nothing.
constexpr int JtagRole = Qt::UserRole + 1;
constexpr int ObjectRole = Qt::UserRole + 2;

// A listing entry with every field filled, as a USB adapter reports it. The expected tooltip and
// details strings come from these values; for example, vendor_id 0x0403 and product_id 0x6001
// appear as "VID 0403 · PID 6001".
QJsonObject usbPort(const QString& name)
{
    return {{"port", name},
            {"description", "USB Serial"},
            {"hwid", "USB VID:PID=0403:6001"},
            {"manufacturer", "FTDI"},
            {"serial_number", "A10K3"},
            {"system_location", "/dev/" + name},
            {"vendor_id", 0x0403},
            {"product_id", 0x6001},
            {"usb_serial_jtag", false}};
}

// An entry with empty strings and null ids, so only the name and system_location have anything to
// show. Its tooltip is then just the name and the device path line.
QJsonObject barePort(const QString& name)
{
    return {{"port", name}, {"description", ""}, {"hwid", ""}, {"manufacturer", ""}, {"serial_number", ""},
            {"system_location", "/dev/" + name}, {"vendor_id", QJsonValue()}, {"product_id", QJsonValue()},
            {"usb_serial_jtag", false}};
}

// Returns the item texts in box order. In these tests the first item is the "NULL" placeholder.
QStringList itemsOf(QComboBox* box)
{
    QStringList items;
    for (int index = 0; index < box->count(); ++index)
        items.append(box->itemText(index));
    return items;
}

} // namespace

class PortListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void listFollowsTheProvider();
    void detailsOfTheShownPort_data();
    void detailsOfTheShownPort();
    void listedCaseWinsAndTheCaretStays();
    void aTypedPathStaysWhileItIsTyped();
    void aTypedPathWaitsForItsDevice();
    void aVanishingPort_data();
    void aVanishingPort();
    void delegateSizes();
    void aDeviceChangeListsThePortsSoon();
    void aDeviceNodeComingAndGoingIsListed();
    void aTypedLinkIsSeenComing();
    void oneListingFillsEveryWindow();

private:
    void list(const QJsonArray& ports)
    {
        // The provider lambda reads `provided` when it is called, so the array must be set before
        // the refresh.
        provided = ports;
        window->refreshPorts();
    }
    void choose(const QString& name)
    {
        // setCurrentIndex alone does not emit activated, so the signal is emitted by hand to match
        // a user's pick. A failing QVERIFY here returns only from this helper, not from the
        // calling test.
        QComboBox* box = port();
        const int index = box->findText(name);
        QVERIFY(index >= 0);
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }
    // Looked up by object name on each call, so it always finds the box the window currently
    // holds.
    QComboBox* port() { return window->findChild<QComboBox*>(QStringLiteral("serialPort")); }
    QLabel* labelNamed(const char* name) { return window->findChild<QLabel*>(QLatin1String(name)); }

    // The fixture owns the workspace and its window. `window` does not own it and is valid only
    // until cleanup resets the fixture.
    std::unique_ptr<test::WorkspaceFixture> fixture;
    Window* window = nullptr;
    QJsonArray provided;
};

void PortListTest::init()
{
    fixture = std::make_unique<test::WorkspaceFixture>();
    window = fixture->open();
    // The provider is swapped in before the window shows, so the real system listing never fills
    // the box. The empty list() that follows then leaves only the placeholder.
    window->portPoll()->setProvider([this]() { return provided; });
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    list({});
}

void PortListTest::cleanup()
{
    // Resetting the fixture destroys the window, so the pointer is cleared right after.
    fixture.reset();
    window = nullptr;
}

void PortListTest::listFollowsTheProvider()
{
    QCOMPARE(itemsOf(port()), QStringList{"NULL"});
    // Duplicates, empty names and "NULL" itself give no item of their own.
    list({usbPort("ttyUSB0"), barePort("ttyACM0"), usbPort("ttyUSB0"), barePort(""), barePort("NULL")});
    QCOMPARE(itemsOf(port()), QStringList({"NULL", "ttyUSB0", "ttyACM0"}));
    // The placeholder carries no port object. Listed ports carry the entry exactly as the provider
    // gave it.
    QVERIFY(port()->itemData(0, ObjectRole).isNull());
    QCOMPARE(port()->itemData(1, ObjectRole).toJsonObject(), usbPort("ttyUSB0"));
    QCOMPARE(port()->itemData(1, JtagRole).toBool(), false);
    // The tooltip lines are the name, description, manufacturer, VID/PID in four-digit upper-case
    // hex, serial number and system_location. A bare entry drops every empty field, as the next
    // check shows.
    QCOMPARE(port()->itemData(1, Qt::ToolTipRole).toString(),
             QStringLiteral("ttyUSB0\nUSB Serial\n制造商：FTDI\nVID 0403 · PID 6001\n序列号：A10K3\n设备路径：/dev/ttyUSB0"));
    QCOMPARE(port()->itemData(2, Qt::ToolTipRole).toString(), QStringLiteral("ttyACM0\n设备路径：/dev/ttyACM0"));

    // A new order moves the items; a port that left takes its item with it.
    list({barePort("ttyACM0"), barePort("ttyS4"), usbPort("ttyUSB0")});
    QCOMPARE(itemsOf(port()), QStringList({"NULL", "ttyACM0", "ttyS4", "ttyUSB0"}));
    QCOMPARE(port()->itemData(3, ObjectRole).toJsonObject(), usbPort("ttyUSB0"));
    list({barePort("ttyS4")});
    QCOMPARE(itemsOf(port()), QStringList({"NULL", "ttyS4"}));
    list({});
    QCOMPARE(itemsOf(port()), QStringList{"NULL"});
}

void PortListTest::detailsOfTheShownPort_data()
{
    // Each row gives a listed port, the expected portDetails text and the expected serialNote
    // text. An empty expectation also means that label is hidden.
    QTest::addColumn<QJsonObject>("listed");
    QTest::addColumn<QString>("details");
    QTest::addColumn<QString>("note");

    // With usb_serial_jtag true, the serial note about the USB-set rate appears. The other rows
    // leave it empty.
    QJsonObject jtag = usbPort("ttyACM1");
    jtag.insert("vendor_id", 0x303A);
    jtag.insert("product_id", 0x1001);
    jtag.insert("usb_serial_jtag", true);
    jtag.insert("description", "USB JTAG/serial debug unit");
    jtag.insert("manufacturer", "Espressif");
    // Without a serial_number key, the hwid fills the serial line, giving "序列号：PNP0501".
    QJsonObject hwidOnly = barePort("ttyS0");
    hwidOnly.remove("serial_number");
    hwidOnly.insert("hwid", "PNP0501");

    QTest::newRow("usb") << usbPort("ttyUSB0") << "USB Serial\n制造商：FTDI\nVID 0403 · PID 6001\n序列号：A10K3"
                         << "";
    QTest::newRow("usb serial jtag") << jtag
                                     << "USB JTAG/serial debug unit\n制造商：Espressif\nVID 303A · PID 1001\n序列号：A10K3"
                                     << "USB Serial/JTAG · 速率由 USB 决定";
    QTest::newRow("no serial number key") << hwidOnly << "序列号：PNP0501" << "";
    QTest::newRow("nothing known") << barePort("ttyS1") << "" << "";
}

void PortListTest::detailsOfTheShownPort()
{
    QFETCH(QJsonObject, listed);
    QFETCH(QString, details);
    QFETCH(QString, note);

    // With one port listed, it sits at index 1 after the placeholder. That is why the box's own
    // tooltip is compared with item 1.
    list({listed});
    const QString name = listed.value("port").toString();
    choose(name);
    QCOMPARE(port()->currentText(), name);
    QLabel* detailsLabel = labelNamed("portDetails");
    QCOMPARE(detailsLabel->text(), details);
    QCOMPARE(detailsLabel->isVisible(), !details.isEmpty());
    QCOMPARE(port()->toolTip(), port()->itemData(1, Qt::ToolTipRole).toString());
    QLabel* noteLabel = labelNamed("serialNote");
    QCOMPARE(noteLabel->text(), note);
    QCOMPARE(noteLabel->isVisible(), !note.isEmpty());
    // An unconnected page remembers the port the user chose.
    QCOMPARE(window->current()->config().port, name);
}

void PortListTest::listedCaseWinsAndTheCaretStays()
{
    list({usbPort("ttyUSB0")});
    Config config;
    config.port = QStringLiteral("TTYusb0");
    // A stored name that differs only in case matches the listed item, and the box shows the
    // listed spelling.
    window->loadForm(config);
    QCOMPARE(port()->currentText(), QStringLiteral("ttyUSB0"));

    // A device path keeps its case: it only names itself.
    config.port = QStringLiteral("/dev/TTYusb0");
    window->loadForm(config);
    // A device path with the wrong case matches nothing and names no existing node, so the box
    // falls back to the placeholder.
    QCOMPARE(port()->currentText(), QStringLiteral("NULL"));

    choose(QStringLiteral("ttyUSB0"));
    QLineEdit* edit = port()->lineEdit();
    // Selecting 3 characters from position 2 gives "yUS". The selection must survive a relisting
    // that moves ttyUSB0 from index 1 to index 2.
    edit->setSelection(2, 3);
    list({barePort("ttyACM0"), usbPort("ttyUSB0")});
    QCOMPARE(port()->currentText(), QStringLiteral("ttyUSB0"));
    QCOMPARE(edit->selectionStart(), 2);
    QCOMPARE(edit->selectedText(), QStringLiteral("yUS"));
}

void PortListTest::aTypedPathStaysWhileItIsTyped()
{
    // The window must be active and the edit focused, or the key clicks never reach the edit and
    // the box is not counted as being typed in.
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QLineEdit* edit = port()->lineEdit();
    edit->setFocus();
    // Ctrl+A selects everything, so the typed text replaces whatever was shown.
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("/dev/ttyNoSuch"));
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("/dev/ttyNoSuch"));
    // 14 is the length of "/dev/ttyNoSuch": the refresh left the caret at the end of the typed
    // text.
    QCOMPARE(edit->cursorPosition(), 14);

    // Any name half-typed stays too: "loo" on its way to "loop://".
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("loo"));
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("loo"));
    QTest::keyClicks(edit, QStringLiteral("p://"));
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("loop://"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("/dev/ttyNoSuch"));

    // Typing done, a path stays although no device node is there.
    QTest::keyClick(edit, Qt::Key_Tab);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("/dev/ttyNoSuch"));

    // A half-typed name that is no path does not outlast the typing.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, QStringLiteral("tty"));
    // Tab moves focus away and ends the typing. "tty" is neither a path nor a listed name, so it
    // does not survive the refresh.
    QTest::keyClick(edit, Qt::Key_Tab);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("NULL"));

    // A node that exists stays, though the system's list does not name it.
    Config config;
    // /dev/null exists as a node, so it stays even though the provider lists nothing.
    config.port = QStringLiteral("/dev/null");
    window->loadForm(config);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("/dev/null"));
}

void PortListTest::aTypedPathWaitsForItsDevice()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    test::SocatPair pair; // not started yet: its link path names no device
    const QString path = pair.portA();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QLineEdit* edit = port()->lineEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, path);
    // Once typing ends, a path with no device behind it stays, and the details label shows the
    // missing-device note.
    QTest::keyClick(edit, Qt::Key_Tab);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), path);
    QCOMPARE(labelNamed("portDetails")->text(), QStringLiteral("设备不存在，接入后自动识别"));

    // Connecting says which device is missing, and the path stays for the next try.
    auto* connect = window->findChild<QWidget*>("sidebar")->findChild<QPushButton*>("primary");
    // Connecting to the missing device still creates a channel. Its error is the same text the
    // status bar shows after the failure prefix.
    QTest::mouseClick(connect, Qt::LeftButton);
    const QString missing = QStringLiteral("串口 %1 不存在").arg(path);
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("操作失败：") + missing);
    QVERIFY(window->current()->channel());
    QCOMPARE(window->current()->channel()->error(), missing);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), path);

    // The device appears: the note goes, and the same path connects.
    QVERIFY(pair.start());
    window->refreshPorts();
    QCOMPARE(port()->currentText(), path);
    QVERIFY(labelNamed("portDetails")->isHidden());
    QTest::mouseClick(connect, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window->current()->channel()->state(), ConnectionState::Connected, 20000);
    QCOMPARE(window->current()->channel()->config().port, path);
    QCOMPARE(port()->currentText(), path);

    // Once the system lists a port at that path, the path is described as it.
    QJsonObject listed = usbPort(QStringLiteral("ttyUSB7"));
    listed.insert("system_location", path);
    list({listed});
    QCOMPARE(port()->currentText(), path);
    QCOMPARE(labelNamed("portDetails")->text(), QStringLiteral("USB Serial\n制造商：FTDI\nVID 0403 · PID 6001\n序列号：A10K3"));
    pair.stop();
}

void PortListTest::aVanishingPort_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("held by its connected page") << true;
    QTest::newRow("chosen only") << false;
}

void PortListTest::aVanishingPort()
{
    QFETCH(bool, connected);
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    test::SocatPair pair;
    QVERIFY(pair.start());
    // The item is named by the full socat link path, so choosing pair.portA() finds it.
    QJsonObject listed = usbPort(pair.portA());
    listed.insert("system_location", pair.portA());
    list({listed});
    choose(pair.portA());
    if (connected) {
        QTest::mouseClick(window->findChild<QWidget*>("sidebar")->findChild<QPushButton*>("primary"), Qt::LeftButton);
        QVERIFY(window->current()->channel());
        QTRY_COMPARE(window->current()->channel()->state(), ConnectionState::Connected);
    }

    // The list no longer names the port, and its device node is gone too.
    list({});
    pair.stop();
    window->refreshPorts();
    QCOMPARE(itemsOf(port()), QStringList{"NULL"});
    if (!connected) {
        QCOMPARE(port()->currentText(), QStringLiteral("NULL"));
        QVERIFY(labelNamed("portDetails")->isHidden());
        return;
    }
    Channel* channel = window->current()->channel();
    // A connected channel that loses its device waits in Reconnecting, and its page keeps showing
    // the path and the last description.
    QCOMPARE(channel->state(), ConnectionState::Reconnecting);
    QCOMPARE(port()->currentText(), pair.portA());
    // The description of the vanished device stays while its channel waits.
    QCOMPARE(labelNamed("portDetails")->text(), QStringLiteral("USB Serial\n制造商：FTDI\nVID 0403 · PID 6001\n序列号：A10K3"));
    QCOMPARE(labelNamed("serialNote")->text(), QStringLiteral("%1 已断开，等待设备恢复").arg(pair.portA()));

    // Closed by the user, the port is no longer held.
    QTest::mouseClick(window->findChild<QWidget*>("sidebar")->findChild<QPushButton*>("primary"), Qt::LeftButton);
    QCOMPARE(channel->state(), ConnectionState::Closed);
    window->refreshPorts();
    QCOMPARE(port()->currentText(), QStringLiteral("NULL"));
}

void PortListTest::delegateSizes()
{
    list({usbPort("ttyUSB0")});
    QAbstractItemDelegate* delegate = port()->itemDelegate();
    QVERIFY(delegate->inherits("vn::PortDelegate"));
    QStyleOptionViewItem option;
    option.font = port()->view()->font();
    // The size hint takes its width from option.rect and its height as 18 plus one font line per
    // text line. With a 17 px line, the placeholder is 430×35 and a listed port is 430×52.
    option.rect = QRect(0, 0, 430, 60);
    const int line = QFontMetrics(option.font).height();
    const QModelIndex placeholder = port()->model()->index(0, 0);
    const QModelIndex listed = port()->model()->index(1, 0);
    QCOMPARE(delegate->sizeHint(option, placeholder), QSize(430, 18 + line));
    QCOMPARE(delegate->sizeHint(option, listed), QSize(430, 18 + 2 * line));

    // Both kinds of entry paint inside their rectangle.
    QImage canvas(430, 60, QImage::Format_ARGB32);
    // The canvas starts fully transparent, so any pixel with nonzero alpha proves the delegate
    // painted something. The scan stops at the first such pixel.
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    delegate->paint(&painter, option, listed);
    delegate->paint(&painter, option, placeholder);
    painter.end();
    bool drawn = false;
    for (int y = 0; y < canvas.height() && !drawn; ++y) {
        for (int x = 0; x < canvas.width() && !drawn; ++x)
            drawn = canvas.pixelColor(x, y).alpha() > 0;
    }
    QVERIFY(drawn);
}

void PortListTest::aDeviceChangeListsThePortsSoon()
{
    int listings = 0;
    // The counting provider shows how many listings run. The periodic port timer is stopped, so
    // only the device watch can trigger one.
    window->portPoll()->setProvider([this, &listings]() {
        ++listings;
        return provided;
    });
    window->findChild<QTimer*>(QStringLiteral("portTimer"))->stop();
    auto* watch = window->findChild<platform::DeviceWatch*>(QStringLiteral("deviceWatch"));
    auto* refresh = window->findChild<QTimer*>(QStringLiteral("deviceRefreshTimer"));
    QVERIFY(watch && refresh);
    QVERIFY(watch->watched().contains(QStringLiteral("/dev")));
    QVERIFY(refresh->isSingleShot());
    // The refresh timer is single-shot at 150 ms. Two devicesChanged signals arm the same timer,
    // and the listing runs once when it fires.
    QCOMPARE(refresh->interval(), 150);

    provided = {usbPort("ttyUSB3")};
    Q_EMIT watch->devicesChanged();
    Q_EMIT watch->devicesChanged();
    QVERIFY(refresh->isActive());
    // No listing runs before the timer fires, so the signal itself lists nothing.
    QCOMPARE(listings, 0);
    QTRY_COMPARE(itemsOf(port()), QStringList({"NULL", "ttyUSB3"}));
    // A burst of changes lists the ports once.
    QCOMPARE(listings, 1);
    window->portPoll()->setProvider([this]() { return provided; });
}

// The port list follows the device folders by the system's notice, not by a
// poll: a node made in a watched folder is listed, and its removal too. The
// folders are a test's own here, listed by a provider that names their files.
void PortListTest::aDeviceNodeComingAndGoingIsListed()
{
    QTemporaryDir nodes;
    // The provider lists the regular files of the temporary folder, sorted by name, as bare ports.
    window->portPoll()->setProvider([&nodes]() {
        QJsonArray ports;
        for (const QString& name : QDir(nodes.path()).entryList(QDir::Files, QDir::Name))
            ports.append(barePort(name));
        return ports;
    });
    // by-id does not exist yet, so only the temporary folder is watched. With watching in place,
    // neither the poll nor the port timer runs.
    window->portPoll()->start({nodes.path(), nodes.filePath(QStringLiteral("by-id"))});
    QCOMPARE(window->portPoll()->watchedFolders(), QStringList{nodes.path()});
    QVERIFY(!window->portPoll()->polling());
    QVERIFY(!window->findChild<QTimer*>(QStringLiteral("portTimer"))->isActive());

    QFile node(nodes.filePath(QStringLiteral("ttyUSB9")));
    QVERIFY(node.open(QIODevice::WriteOnly));
    node.close();
    // The 20 s timeout leaves room for a slow file system notice.
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(port()), QStringList({"NULL", "ttyUSB9"}), 20000);
    QVERIFY(node.remove());
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(port()), QStringList{"NULL"}, 20000);
    // A folder that appears later is watched from then on.
    QVERIFY(QDir(nodes.path()).mkdir(QStringLiteral("by-id")));
    QTRY_VERIFY_WITH_TIMEOUT(window->portPoll()->watchedFolders().contains(nodes.filePath(QStringLiteral("by-id"))),
                             20000);
    QVERIFY(!window->portPoll()->polling());
    // Restores the provider from init, because the lambda above refers to a folder that dies with
    // this test.
    window->portPoll()->setProvider([this]() { return provided; });
}

// A path typed in the port box whose device is a link made elsewhere (a
// pseudo terminal program's): its folder is watched while it is typed, so
// the note that the device is missing goes as soon as the link is made.
void PortListTest::aTypedLinkIsSeenComing()
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        QSKIP("socat is not installed");
    QTemporaryDir nodes; // no device folder of the system's plays a part
    // Only the temporary folder is watched at first. The link's folder is added because the typed
    // path lies in it.
    window->portPoll()->start({nodes.path()});
    test::SocatPair pair;
    const QString path = pair.portA();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QLineEdit* edit = port()->lineEdit();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, path);
    QTest::keyClick(edit, Qt::Key_Tab);
    QTRY_COMPARE(labelNamed("portDetails")->text(), QStringLiteral("设备不存在，接入后自动识别"));
    QVERIFY(window->portPoll()->watchedFolders().contains(QFileInfo(path).path()));
    QVERIFY(!window->portPoll()->polling());

    QVERIFY(pair.start());
    QTRY_VERIFY_WITH_TIMEOUT(labelNamed("portDetails")->isHidden(), 20000);
    // Stopping the pair removes the link, and the missing-device note comes back.
    pair.stop();
    QTRY_COMPARE_WITH_TIMEOUT(labelNamed("portDetails")->text(), QStringLiteral("设备不存在，接入后自动识别"), 20000);
}

// A torn-off window has no port poll of its own: one listing, whichever
// window asks for it, fills the port box of every window.
void PortListTest::oneListingFillsEveryWindow()
{
    int listings = 0;
    window->portPoll()->setProvider([this, &listings]() {
        ++listings;
        return provided;
    });
    window->findChild<QTimer*>(QStringLiteral("portTimer"))->stop();
    // The torn-off window is parented to the main window. QPointer turns null once it is deleted
    // after closing, which the end of the test waits for.
    QPointer<Window> torn = new Window(&fixture->engine, &fixture->server, fixture->path, window);
    torn->show();
    QVERIFY(QTest::qWaitForWindowExposed(torn));
    // None of the listing machinery exists in the torn-off window.
    for (const char* name : {"portTimer", "deviceRefreshTimer", "deviceWatch"})
        QVERIFY2(!torn->findChild<QObject*>(QLatin1String(name)), name);
    auto* tornPort = torn->findChild<QComboBox*>(QStringLiteral("serialPort"));
    QVERIFY(tornPort);

    listings = 0;
    provided = {usbPort("ttyUSB1")};
    // One refresh of the main window calls the provider once and fills both boxes.
    window->refreshPorts();
    QCOMPARE(listings, 1);
    QCOMPARE(itemsOf(port()), QStringList({"NULL", "ttyUSB1"}));
    QCOMPARE(itemsOf(tornPort), QStringList({"NULL", "ttyUSB1"}));

    provided = {barePort("ttyACM0"), usbPort("ttyUSB1")};
    // A refresh asked for by the torn-off window also runs a single listing through the main
    // window's provider, so the count reaches 2.
    torn->refreshPorts();
    QCOMPARE(listings, 2);
    QCOMPARE(itemsOf(port()), QStringList({"NULL", "ttyACM0", "ttyUSB1"}));
    QCOMPARE(itemsOf(tornPort), QStringList({"NULL", "ttyACM0", "ttyUSB1"}));
    QCOMPARE(tornPort->itemData(2, ObjectRole).toJsonObject(), usbPort("ttyUSB1"));
    torn->close();
    QTRY_VERIFY(torn.isNull());
    window->portPoll()->setProvider([this]() { return provided; });
}

// QTEST_MAIN creates the application and runs each private slot, calling init before and cleanup
// after every test function and data row.
QTEST_MAIN(PortListTest)
#include "PortListTest.moc"
