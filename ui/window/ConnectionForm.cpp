/*
 * Builds the connection controls of the parameter sidebar into the layout it is given, and
 * converts between those controls and a Config. The constructor adds the brand block, the kind
 * selector, a stack of four pages and the rows below them, in that order. The pages are serial,
 * network, SSH and playback, at stack indexes 0 to 3. read() collects every field whatever the
 * kind, trimming the texts and failing only for a non-integer baud rate or an out-of-range SSH
 * port. write() puts a Config back. It sends the fixed-choice boxes through showChoice, so a value
 * the list lacks survives a load and save unchanged.
 */
#include "ui/window/ConnectionForm.h"

#include "core/Choices.h"
#include "core/ConnectionKinds.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/StatusLed.h"
#include "ui/window/AdaptiveStack.h"
#include "ui/window/PortDelegate.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vn {

namespace {

// The style gives every combo box a least height of its own each time it
// is polished; the port and baud boxes keep their 40 pixels.
class KeepHeight : public QObject {
public:
    // Parented to the widget, so the filter is deleted along with the box it watches.
    KeepHeight(QWidget* widget, int height)
        : QObject(widget)
        , pixels(height)
    {
        widget->setFixedHeight(height);
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish and StyleChange are the points where the style may have set its own height.
        // Setting the fixed height again after each one keeps the box at `pixels`.
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            static_cast<QWidget*>(watched)->setFixedHeight(pixels);
        // Returning false lets the widget handle the event as usual; the filter only adds the
        // height reset.
        return false;
    }

private:
    int pixels;
};

QLabel* caption(const QString& text)
{
    // Plain captions use the muted style; only note() labels stay hidden until filled.
    return label(text, QStringLiteral("muted"));
}

// A label the window fills later: muted, wrapped, hidden until it has text.
QLabel* note(const QString& objectName)
{
    QLabel* hint = plainLabel(QString(), objectName);
    hint->setWordWrap(true);
    // The placeholder colour makes these hints look like the muted text of empty fields.
    hint->setForegroundRole(QPalette::PlaceholderText);
    hint->hide();
    return hint;
}

QVBoxLayout* pageLayout(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// Marks an entry that a loaded value brought along because the list lacks it.
constexpr int LoadedOnlyRole = Qt::UserRole + 1;

// Shows `text` in a fixed-choice box. A value the list does not offer (from a
// hand-edited file) becomes an entry of its own, so the box never goes on
// showing what it held before, perhaps another page's value, and a save
// writes back what was loaded; connecting then names the bad setting. That
// entry goes with the next load. An empty value shows `fallback`.
void showChoice(Combo* box, const QString& text, const QString& fallback)
{
    // Walks backwards because removeItem shifts every later index. Only entries marked
    // LoadedOnlyRole go, so the box again offers just its own items before the new value is
    // matched.
    for (int index = box->count() - 1; index >= 0; --index) {
        if (box->itemData(index, LoadedOnlyRole).toBool())
            box->removeItem(index);
    }
    const QString shown = text.isEmpty() ? fallback : text;
    // Exact, case-sensitive match: a parity of "n" does not match "N" and gets an entry of its
    // own.
    int index = box->findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    // Example: a loaded stop-bits value of 2.5 matches none of "1", "1.5", "2". It is appended as
    // "2.5" and marked, and the next showChoice on this box removes it.
    if (index < 0) {
        box->addItem(shown);
        index = box->count() - 1;
        box->setItemData(index, true, LoadedOnlyRole);
    }
    box->setCurrentIndex(index);
}

Combo* choice(const QStringList& items, const QString& current, const QString& objectName, int characters)
{
    Combo* box = combo(items, current, false);
    box->setObjectName(objectName);
    // Sizes the box for that many characters, e.g. 1 for the parity letters and 7 for "xonxoff".
    box->setMinimumContentsLength(characters);
    return box;
}

QLineEdit* field(const QString& text, const QString& objectName)
{
    auto* edit = new QLineEdit(text);
    edit->setObjectName(objectName);
    return edit;
}

QSpinBox* portBox(int minimum, int value, const QString& objectName)
{
    auto* box = new QSpinBox;
    box->setObjectName(objectName);
    // The upper bound is always 65535. The lower bound is 1 for the remote port and 0 for the bind
    // port.
    box->setRange(minimum, 65535);
    box->setValue(value);
    return box;
}

} // namespace

// Parented to the sidebar, so the form lives as long as the sidebar. The widgets appear in the
// layout in the order they are added here.
ConnectionForm::ConnectionForm(const WindowLook* look, QWidget* sidebar, QVBoxLayout* layout)
    : QObject(sidebar)
{
    setObjectName(QStringLiteral("connectionForm"));
    buildBrand(layout);
    layout->addWidget(label(QStringLiteral("连接参数"), QStringLiteral("section")));

    protocol = new ProtocolCombo;
    layout->addWidget(protocol);

    stack = new AdaptiveStack;
    stack->setObjectName(QStringLiteral("parameterStack"));
    stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // The add order fixes the stack indexes: serial 0, network 1, SSH 2, playback 3. Whoever
    // switches pages chooses by these numbers.
    stack->addWidget(buildSerialPage(look));
    stack->addWidget(buildNetworkPage());
    stack->addWidget(buildSshPage());
    stack->addWidget(buildPlaybackPage());
    layout->addWidget(stack);

    layout->addWidget(caption(QStringLiteral("连接名称")));
    name = field(QString(), QStringLiteral("connectionName"));
    name->setPlaceholderText(QStringLiteral("可选 · 使用端口或主机名"));
    layout->addWidget(name);

    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(5);
    led = new StatusLed;
    led->setObjectName(QStringLiteral("connectionLed"));
    stateRow->addWidget(led);
    state = new QLabel(QStringLiteral("未连接"));
    state->setObjectName(QStringLiteral("connectionState"));
    stateRow->addWidget(state, 1);
    layout->addLayout(stateRow);

    connectButton = button(QStringLiteral("建立连接"), QStringLiteral("primary"));
    connectButton->setMinimumHeight(40);
    layout->addWidget(connectButton);

    scriptControls = new QWidget;
    scriptControls->setObjectName(QStringLiteral("scriptControls"));
    auto* scriptRow = horizontal(scriptControls);
    scriptToggle = new QCheckBox(QStringLiteral("脚本解析"));
    scriptToggle->setObjectName(QStringLiteral("scriptToggle"));
    scriptToggle->setToolTip(QStringLiteral("将新收到的字节交给当前连接的 main(data, length)"));
    scriptRow->addWidget(scriptToggle, 1);
    scriptEdit = new IconButton(QStringLiteral("code"), QStringLiteral("编辑解析脚本与 HEX 试解析"), scriptControls);
    scriptEdit->setObjectName(QStringLiteral("scriptEdit"));
    scriptRow->addWidget(scriptEdit);
    layout->addWidget(scriptControls);
    scriptHint = note(QStringLiteral("scriptHint"));
    layout->addWidget(scriptHint);

    // The stretch sits above connectionHint, so that hint stays at the bottom of the sidebar and
    // everything else at the top.
    layout->addStretch();
    connectionHint = note(QStringLiteral("connectionHint"));
    layout->addWidget(connectionHint);
}

void ConnectionForm::buildBrand(QVBoxLayout* layout)
{
    auto* brand = new QWidget;
    brand->setObjectName(QStringLiteral("pixelBrand"));
    brand->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(brand);
    column->setContentsMargins(14, 14, 14, 12);
    column->setSpacing(10);
    column->addWidget(label(QStringLiteral("Varnelle"), QStringLiteral("brandTitle")));
    column->addWidget(label(QStringLiteral("串口 / 网络 / SSH"), QStringLiteral("brandSubtitle")));
    layout->addWidget(brand);
    layout->addSpacing(4);
}

QWidget* ConnectionForm::buildSerialPage(const WindowLook* look)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("serialPage"));
    QVBoxLayout* column = pageLayout(page);

    column->addWidget(caption(QStringLiteral("端口")));
    // Starts with "NULL" as its only item, which stands for no port. Listed ports are placed after
    // it.
    port = combo({QStringLiteral("NULL")}, QStringLiteral("NULL"), true);
    port->setObjectName(QStringLiteral("serialPort"));
    // NoInsert keeps typed text out of the list, and without a completer a typed path is not
    // rewritten to a listed name.
    port->setInsertPolicy(QComboBox::NoInsert);
    port->setCompleter(nullptr);
    // The filter is a child of the box, so nothing else needs to keep this allocation.
    new KeepHeight(port, 40);
    port->setItemDelegate(new PortDelegate(look, port));
    // The delegate draws wider rows than the box itself, so the popup gets at least 430 pixels.
    port->view()->setMinimumWidth(430);
    // Qt lists neither pseudo terminals nor symlinked device paths, so a path
    // can be typed here; the box still never adds what was typed to its list.
    port->lineEdit()->setPlaceholderText(QStringLiteral("选择串口，或输入设备路径、loop://"));
    port->lineEdit()->setCursor(Qt::ArrowCursor);
    port->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    column->addWidget(port);

    portDetails = note(QStringLiteral("portDetails"));
    // With an Ignored horizontal policy, a long port description wraps within the sidebar's width
    // instead of widening it.
    portDetails->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(portDetails);

    column->addSpacing(7);
    column->addWidget(caption(QStringLiteral("波特率")));
    // Editable so any rate can be typed; read() parses the text and rejects anything that is not
    // an integer.
    baud = combo({QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                  QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
                  QStringLiteral("921600"), QStringLiteral("1000000"), QStringLiteral("2000000")},
                 QStringLiteral("115200"), true);
    baud->setObjectName(QStringLiteral("baudRate"));
    baud->setInsertPolicy(QComboBox::NoInsert);
    new KeepHeight(baud, 40);
    baud->setToolTip(QStringLiteral("连接后选择新值会立即应用，并回读串口驱动确认"));
    column->addWidget(baud);

    column->addSpacing(6);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(7);
    grid->addWidget(caption(QStringLiteral("数据位")), 0, 0);
    grid->addWidget(caption(QStringLiteral("校验")), 0, 1);
    dataBits = choice({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
                      QStringLiteral("8"), QStringLiteral("dataBits"), 1);
    grid->addWidget(dataBits, 1, 0);
    parity = choice({QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O"), QStringLiteral("M"),
                     QStringLiteral("S")},
                    QStringLiteral("N"), QStringLiteral("parity"), 1);
    parity->setToolTip(QStringLiteral("N: None · 无校验\nE: Even · 偶校验\nO: Odd · 奇校验\nM: Mark\nS: Space"));
    grid->addWidget(parity, 1, 1);
    grid->addWidget(caption(QStringLiteral("停止位")), 2, 0, 1, 2);
    stopBits = choice({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, QStringLiteral("1"),
                      QStringLiteral("stopBits"), 3);
    grid->addWidget(stopBits, 3, 0, 1, 2);
    grid->addWidget(caption(QStringLiteral("流控")), 4, 0, 1, 2);
    flow = choice({QStringLiteral("none"), QStringLiteral("rtscts"), QStringLiteral("xonxoff")},
                  QStringLiteral("none"), QStringLiteral("flowControl"), 7);
    // The minimum width is the width of the longest item text plus 48 pixels, so "xonxoff" is
    // never cut off.
    flow->setMinimumWidth(flow->fontMetrics().horizontalAdvance(QStringLiteral("xonxoff")) + 48);
    flow->setToolTip(QStringLiteral("none: 无流控\nrtscts: 硬件流控\nxonxoff: 软件流控"));
    grid->addWidget(flow, 5, 0, 1, 2);
    column->addLayout(grid);

    // The row has no parent widget; column->addLayout below takes ownership of it.
    auto* lines = horizontal(nullptr);
    dtr = new QCheckBox(QStringLiteral("DTR"));
    dtr->setObjectName(QStringLiteral("dtr"));
    rts = new QCheckBox(QStringLiteral("RTS"));
    rts->setObjectName(QStringLiteral("rts"));
    lines->addWidget(dtr);
    lines->addWidget(rts);
    lines->addStretch();
    column->addLayout(lines);

    serialNote = note(QStringLiteral("serialNote"));
    column->addWidget(serialNote);
    return page;
}

QWidget* ConnectionForm::buildNetworkPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("networkPage"));
    QVBoxLayout* column = pageLayout(page);
    remoteCaption = caption(QStringLiteral("远端地址 / 端口"));
    column->addWidget(remoteCaption);
    remoteHost = field(QStringLiteral("127.0.0.1"), QStringLiteral("remoteHost"));
    column->addWidget(remoteHost);
    // The remote port ranges over 1..65535 and defaults to 9000.
    remotePort = portBox(1, 9000, QStringLiteral("remotePort"));
    column->addWidget(remotePort);
    bindCaption = caption(QStringLiteral("本地绑定 / 端口"));
    column->addWidget(bindCaption);
    bindHost = field(QStringLiteral("127.0.0.1"), QStringLiteral("bindHost"));
    column->addWidget(bindHost);
    // 0 lets the system choose the local port, which a saved connection may hold.
    bindPort = portBox(0, 9001, QStringLiteral("bindPort"));
    column->addWidget(bindPort);
    return page;
}

QWidget* ConnectionForm::buildSshPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("sshPage"));
    QVBoxLayout* column = pageLayout(page);
    column->addWidget(caption(QStringLiteral("主机别名或地址")));
    // Starts empty; the editable box takes typed addresses as well as listed names.
    sshHost = combo({}, QString(), true);
    sshHost->setObjectName(QStringLiteral("sshHost"));
    sshHost->setInsertPolicy(QComboBox::NoInsert);
    sshHost->lineEdit()->setPlaceholderText(QStringLiteral("选择配置或输入地址"));
    sshHost->view()->setMinimumWidth(320);
    sshHost->setToolTip(QStringLiteral("选择或输入 SSH 主机"));
    column->addWidget(sshHost);

    const QString fromConfig = QStringLiteral("留空时使用 ~/.ssh/config 中的设置");
    column->addWidget(caption(QStringLiteral("用户名（可选）")));
    sshUser = field(QString(), QStringLiteral("sshUser"));
    sshUser->setPlaceholderText(QStringLiteral("User"));
    sshUser->setToolTip(fromConfig);
    column->addWidget(sshUser);
    column->addWidget(caption(QStringLiteral("端口（可选）")));
    sshPort = field(QString(), QStringLiteral("sshPort"));
    sshPort->setPlaceholderText(QStringLiteral("Port / 22"));
    // The validator still lets the field hold text it considers intermediate, so read() checks the
    // range again.
    sshPort->setValidator(new QIntValidator(1, 65535, sshPort));
    sshPort->setToolTip(fromConfig);
    column->addWidget(sshPort);
    column->addWidget(caption(QStringLiteral("私钥文件（可选）")));
    sshIdentity = field(QString(), QStringLiteral("sshIdentity"));
    sshIdentity->setPlaceholderText(QStringLiteral("IdentityFile"));
    sshIdentity->setToolTip(fromConfig);
    column->addWidget(sshIdentity);

    sshClearCache = button(QStringLiteral("清除 SSH 缓存"), QStringLiteral("outline"));
    sshClearCache->setObjectName(QStringLiteral("sshClearCache"));
    sshClearCache->setToolTip(QStringLiteral("清除当前主机保存的密码及指纹记录，重新进行连接认证"));
    // Stays disabled until a host name is present.
    sshClearCache->setEnabled(false);
    column->addWidget(sshClearCache);
    return page;
}

QWidget* ConnectionForm::buildPlaybackPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("playbackPage"));
    QVBoxLayout* column = pageLayout(page);
    column->addWidget(caption(QStringLiteral("记录文件")));
    recordingFile = field(QString(), QStringLiteral("recordingFile"));
    recordingFile->setPlaceholderText(QStringLiteral("选择 .rec 或 .log 文件"));
    recordingFile->setToolTip(QStringLiteral("选择记录的一部分（.rec，或同名的 .log）；之后的部分接着回放"));
    column->addWidget(recordingFile);
    chooseRecording = button(QStringLiteral("选择记录文件…"), QStringLiteral("outline"));
    chooseRecording->setObjectName(QStringLiteral("chooseRecording"));
    column->addWidget(chooseRecording);
    // Broken by hand: the stack is as tall as its page's size hint, which a
    // wrapped label underestimates.
    auto* hint = plainLabel(QStringLiteral("按记录时的节奏重放数据\n日志、波形和脚本照常工作\n可暂停、加速、跳到某个时间"),
                            QStringLiteral("playbackHint"));
    // Same colour as the note() labels, but shown from the start because its text is fixed.
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    return page;
}

QString ConnectionForm::kind() const
{
    // The kind is kept as item data, not as the shown text. With no current item the data is
    // invalid, and this returns an empty string.
    return protocol->currentData().toString();
}

void ConnectionForm::showKind(const QString& kind)
{
    // findData returns -1 for an unknown kind, so the selector keeps its current entry.
    if (const int index = protocol->findData(kind); index >= 0)
        protocol->setCurrentIndex(index);
}

Config ConnectionForm::read() const
{
    Config config;
    // With no kind shown, config.kind keeps the Config default instead of being cleared.
    if (const QString shown = kind(); !shown.isEmpty())
        config.kind = shown;
    config.name = name->text().trimmed();
    config.port = port->currentText().trimmed();
    bool number = false;
    // Example: " 115200 " trims and parses to 115200. "fast" gives number == false and throws
    // through fail().
    config.baudrate = baud->currentText().trimmed().toInt(&number);
    if (!number)
        fail(QStringLiteral("波特率需要有效整数（1..12000000），收到的是 %1").arg(shownValue(baud->currentText(), ShownAs::Text)));
    // No parse check here: the box offers only its own items or a value write() brought in.
    config.bytesize = dataBits->currentText().toInt();
    config.parity = parity->currentText();
    // "1.5" becomes 1.5. A loaded-only entry is returned just as it was loaded.
    config.stopbits = stopBits->currentText().toDouble();
    config.flow = flow->currentText();
    config.dtr = dtr->isChecked();
    config.rts = rts->isChecked();
    config.host = remoteHost->text().trimmed();
    config.network_port = remotePort->value();
    config.bind_host = bindHost->text().trimmed();
    config.bind_port = bindPort->value();
    config.ssh_host = sshHost->currentText().trimmed();
    config.ssh_user = sshUser->text().trimmed();
    const QString sshPortText = sshPort->text().trimmed();
    const int sshPortValue = sshPortText.toInt(&number);
    // Empty or unparsable text gives 0, which write() shows as empty again. Example: "abc" gives
    // 0, while "70000" parses and is kept as 70000.
    config.ssh_port = sshPortText.isEmpty() || !number ? 0 : sshPortValue;
    // Checked only when the kind's endpoint is an SSH host. A stray value on other kinds never
    // blocks read(). On an SSH kind, "70000" or "abc" throws.
    if (config.kindTraits().endpoint == Endpoint::SshHost && !sshPortText.isEmpty()
        && (!number || sshPortValue < 1 || sshPortValue > 65535))
        fail(QStringLiteral("SSH 端口需要 1 到 65535 的整数，收到的是 %1").arg(shownValue(sshPortText, ShownAs::Text)));
    config.ssh_identity = sshIdentity->text().trimmed();
    config.recording_file = recordingFile->text().trimmed();
    return config;
}

void ConnectionForm::write(const Config& config)
{
    name->setText(config.name);
    // The baud box is editable, so a rate missing from the list, such as 250000, is shown as typed
    // text.
    baud->setCurrentText(QString::number(config.baudrate));
    // A default-constructed Config supplies the fallback shown when a loaded value is empty.
    const Config defaults;
    showChoice(dataBits, QString::number(config.bytesize), QString::number(defaults.bytesize));
    showChoice(parity, config.parity, defaults.parity);
    // 'g' with 6 digits writes 1.0 as "1" and 1.5 as "1.5", the same spelling as the list items.
    showChoice(stopBits, QString::number(config.stopbits, 'g', 6), QString::number(defaults.stopbits, 'g', 6));
    showChoice(flow, config.flow, defaults.flow);
    dtr->setChecked(config.dtr);
    rts->setChecked(config.rts);
    remoteHost->setText(config.host);
    remotePort->setValue(config.network_port);
    bindHost->setText(config.bind_host);
    bindPort->setValue(config.bind_port);
    sshHost->setEditText(config.ssh_host);
    // Puts the caret at the start, so a long host shows its beginning.
    sshHost->lineEdit()->setCursorPosition(0);
    sshHost->setToolTip(config.ssh_host.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(config.ssh_host));
    sshUser->setText(config.ssh_user);
    // 0 means no port was given and is shown as an empty field, the inverse of read().
    sshPort->setText(config.ssh_port == 0 ? QString() : QString::number(config.ssh_port));
    sshIdentity->setText(config.ssh_identity);
    recordingFile->setText(config.recording_file);
    // Puts the caret at the end, so a long path shows its file name.
    recordingFile->setCursorPosition(recordingFile->text().size());
}

} // namespace vn
