#include "ui/window/ConnectionForm.h"

#include "core/Choices.h"
#include "core/ConnectionKinds.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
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
    KeepHeight(QWidget* widget, int height)
        : QObject(widget)
        , pixels(height)
    {
        widget->setFixedHeight(height);
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange)
            static_cast<QWidget*>(watched)->setFixedHeight(pixels);
        return false;
    }

private:
    int pixels;
};

QLabel* caption(const QString& text)
{
    return withRole(label(text, QStringLiteral("muted")), Role::MutedText);
}

// A label the window fills later: muted, wrapped, hidden until it has text.
QLabel* note(const QString& objectName)
{
    QLabel* hint = plainLabel(QString(), objectName);
    hint->setWordWrap(true);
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
    for (int index = box->count() - 1; index >= 0; --index) {
        if (box->itemData(index, LoadedOnlyRole).toBool())
            box->removeItem(index);
    }
    const QString shown = text.isEmpty() ? fallback : text;
    int index = box->findText(shown, Qt::MatchFixedString | Qt::MatchCaseSensitive);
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
    box->setRange(minimum, 65535);
    box->setValue(value);
    return box;
}

} // namespace

ConnectionForm::ConnectionForm(const WindowLook* look, QWidget* sidebar, QVBoxLayout* layout)
    : QObject(sidebar)
{
    setObjectName(QStringLiteral("connectionForm"));
    buildBrand(layout);
    layout->addWidget(withRole(label(QStringLiteral("连接参数"), QStringLiteral("section")), Role::SectionTitle));

    m_fields.protocol = new ProtocolCombo;
    layout->addWidget(m_fields.protocol);

    m_fields.stack = new AdaptiveStack;
    m_fields.stack->setObjectName(QStringLiteral("parameterStack"));
    m_fields.stack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    m_fields.stack->addWidget(buildSerialPage(look));
    m_fields.stack->addWidget(buildNetworkPage());
    m_fields.stack->addWidget(buildSshPage());
    m_fields.stack->addWidget(buildPlaybackPage());
    layout->addWidget(m_fields.stack);

    layout->addWidget(caption(QStringLiteral("连接名称")));
    m_fields.name = field(QString(), QStringLiteral("connectionName"));
    m_fields.name->setPlaceholderText(QStringLiteral("可选 · 使用端口或主机名"));
    layout->addWidget(m_fields.name);

    auto* stateRow = new QHBoxLayout;
    stateRow->setSpacing(5);
    m_fields.led = new StatusLed;
    m_fields.led->setObjectName(QStringLiteral("connectionLed"));
    stateRow->addWidget(m_fields.led);
    m_fields.state = new QLabel(QStringLiteral("未连接"));
    m_fields.state->setObjectName(QStringLiteral("connectionState"));
    setRole(m_fields.state, Role::MutedText);
    stateRow->addWidget(m_fields.state, 1);
    layout->addLayout(stateRow);

    m_fields.connectButton = withRole(button(QStringLiteral("建立连接"), QStringLiteral("primary")), Role::PrimaryButton);
    m_fields.connectButton->setMinimumHeight(40);
    layout->addWidget(m_fields.connectButton);

    m_fields.scriptControls = new QWidget;
    m_fields.scriptControls->setObjectName(QStringLiteral("scriptControls"));
    auto* scriptRow = horizontal(m_fields.scriptControls);
    m_fields.scriptToggle = new QCheckBox(QStringLiteral("脚本解析"));
    m_fields.scriptToggle->setObjectName(QStringLiteral("scriptToggle"));
    m_fields.scriptToggle->setToolTip(QStringLiteral("将新收到的字节交给当前连接的 main(data, length)"));
    scriptRow->addWidget(m_fields.scriptToggle, 1);
    m_fields.scriptEdit = new IconButton(QStringLiteral("code"), QStringLiteral("编辑解析脚本与 HEX 试解析"), m_fields.scriptControls);
    m_fields.scriptEdit->setObjectName(QStringLiteral("scriptEdit"));
    scriptRow->addWidget(m_fields.scriptEdit);
    layout->addWidget(m_fields.scriptControls);
    m_fields.scriptHint = note(QStringLiteral("scriptHint"));
    layout->addWidget(m_fields.scriptHint);

    layout->addStretch();
    m_fields.connectionHint = withRole(note(QStringLiteral("connectionHint")), Role::HintText);
    layout->addWidget(m_fields.connectionHint);
}

void ConnectionForm::buildBrand(QVBoxLayout* layout)
{
    auto* brand = new QWidget;
    brand->setObjectName(QStringLiteral("pixelBrand"));
    setRole(brand, Role::BrandBlock);
    brand->setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(brand);
    column->setContentsMargins(14, 14, 14, 12);
    column->setSpacing(10);
    column->addWidget(withRole(label(QStringLiteral("Varnelle"), QStringLiteral("brandTitle")), Role::BrandTitle));
    column->addWidget(withRole(label(QStringLiteral("串口 / 网络 / SSH"), QStringLiteral("brandSubtitle")), Role::BrandSubtitle));
    layout->addWidget(brand);
    layout->addSpacing(4);
}

QWidget* ConnectionForm::buildSerialPage(const WindowLook* look)
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("serialPage"));
    QVBoxLayout* column = pageLayout(page);

    column->addWidget(caption(QStringLiteral("端口")));
    m_fields.port = combo({QStringLiteral("NULL")}, QStringLiteral("NULL"), true);
    m_fields.port->setObjectName(QStringLiteral("serialPort"));
    m_fields.port->setInsertPolicy(QComboBox::NoInsert);
    m_fields.port->setCompleter(nullptr);
    new KeepHeight(m_fields.port, 40);
    m_fields.port->setItemDelegate(new PortDelegate(look, m_fields.port));
    m_fields.port->view()->setMinimumWidth(430);
    // Qt lists neither pseudo terminals nor symlinked device paths, so a path
    // can be typed here; the box still never adds what was typed to its list.
    m_fields.port->lineEdit()->setPlaceholderText(QStringLiteral("选择串口，或输入设备路径、loop://"));
    m_fields.port->lineEdit()->setCursor(Qt::ArrowCursor);
    m_fields.port->lineEdit()->setAttribute(Qt::WA_InputMethodEnabled, false);
    column->addWidget(m_fields.port);

    m_fields.portDetails = note(QStringLiteral("portDetails"));
    m_fields.portDetails->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(m_fields.portDetails);

    column->addSpacing(7);
    column->addWidget(caption(QStringLiteral("波特率")));
    m_fields.baud = combo({QStringLiteral("1200"), QStringLiteral("2400"), QStringLiteral("4800"), QStringLiteral("9600"),
                  QStringLiteral("19200"), QStringLiteral("38400"), QStringLiteral("57600"),
                  QStringLiteral("115200"), QStringLiteral("230400"), QStringLiteral("460800"),
                  QStringLiteral("921600"), QStringLiteral("1000000"), QStringLiteral("2000000")},
                 QStringLiteral("115200"), true);
    m_fields.baud->setObjectName(QStringLiteral("baudRate"));
    m_fields.baud->setInsertPolicy(QComboBox::NoInsert);
    new KeepHeight(m_fields.baud, 40);
    m_fields.baud->setToolTip(QStringLiteral("连接后选择新值会立即应用，并回读串口驱动确认"));
    column->addWidget(m_fields.baud);

    column->addSpacing(6);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 2);
    grid->setColumnStretch(1, 3);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(7);
    grid->addWidget(caption(QStringLiteral("数据位")), 0, 0);
    grid->addWidget(caption(QStringLiteral("校验")), 0, 1);
    m_fields.dataBits = choice({QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8")},
                      QStringLiteral("8"), QStringLiteral("dataBits"), 1);
    grid->addWidget(m_fields.dataBits, 1, 0);
    m_fields.parity = choice({QStringLiteral("N"), QStringLiteral("E"), QStringLiteral("O"), QStringLiteral("M"),
                     QStringLiteral("S")},
                    QStringLiteral("N"), QStringLiteral("parity"), 1);
    m_fields.parity->setToolTip(QStringLiteral("N: None · 无校验\nE: Even · 偶校验\nO: Odd · 奇校验\nM: Mark\nS: Space"));
    grid->addWidget(m_fields.parity, 1, 1);
    grid->addWidget(caption(QStringLiteral("停止位")), 2, 0, 1, 2);
    m_fields.stopBits = choice({QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")}, QStringLiteral("1"),
                      QStringLiteral("stopBits"), 3);
    grid->addWidget(m_fields.stopBits, 3, 0, 1, 2);
    grid->addWidget(caption(QStringLiteral("流控")), 4, 0, 1, 2);
    m_fields.flow = choice({QStringLiteral("none"), QStringLiteral("rtscts"), QStringLiteral("xonxoff")},
                  QStringLiteral("none"), QStringLiteral("flowControl"), 7);
    m_fields.flow->setMinimumWidth(m_fields.flow->fontMetrics().horizontalAdvance(QStringLiteral("xonxoff")) + 48);
    m_fields.flow->setToolTip(QStringLiteral("none: 无流控\nrtscts: 硬件流控\nxonxoff: 软件流控"));
    grid->addWidget(m_fields.flow, 5, 0, 1, 2);
    column->addLayout(grid);

    auto* lines = horizontal(nullptr);
    m_fields.dtr = new QCheckBox(QStringLiteral("DTR"));
    m_fields.dtr->setObjectName(QStringLiteral("dtr"));
    m_fields.rts = new QCheckBox(QStringLiteral("RTS"));
    m_fields.rts->setObjectName(QStringLiteral("rts"));
    lines->addWidget(m_fields.dtr);
    lines->addWidget(m_fields.rts);
    lines->addStretch();
    column->addLayout(lines);

    m_fields.serialNote = note(QStringLiteral("serialNote"));
    column->addWidget(m_fields.serialNote);
    return page;
}

QWidget* ConnectionForm::buildNetworkPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("networkPage"));
    QVBoxLayout* column = pageLayout(page);
    m_fields.remoteCaption = caption(QStringLiteral("远端地址 / 端口"));
    column->addWidget(m_fields.remoteCaption);
    m_fields.remoteHost = field(QStringLiteral("127.0.0.1"), QStringLiteral("remoteHost"));
    column->addWidget(m_fields.remoteHost);
    m_fields.remotePort = portBox(1, 9000, QStringLiteral("remotePort"));
    column->addWidget(m_fields.remotePort);
    m_fields.bindCaption = caption(QStringLiteral("本地绑定 / 端口"));
    column->addWidget(m_fields.bindCaption);
    m_fields.bindHost = field(QStringLiteral("127.0.0.1"), QStringLiteral("bindHost"));
    column->addWidget(m_fields.bindHost);
    // 0 lets the system choose the local port, which a saved connection may hold.
    m_fields.bindPort = portBox(0, 9001, QStringLiteral("bindPort"));
    column->addWidget(m_fields.bindPort);
    return page;
}

QWidget* ConnectionForm::buildSshPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("sshPage"));
    QVBoxLayout* column = pageLayout(page);
    column->addWidget(caption(QStringLiteral("主机别名或地址")));
    m_fields.sshHost = combo({}, QString(), true);
    m_fields.sshHost->setObjectName(QStringLiteral("sshHost"));
    m_fields.sshHost->setInsertPolicy(QComboBox::NoInsert);
    m_fields.sshHost->lineEdit()->setPlaceholderText(QStringLiteral("选择配置或输入地址"));
    m_fields.sshHost->view()->setMinimumWidth(320);
    m_fields.sshHost->setToolTip(QStringLiteral("选择或输入 SSH 主机"));
    column->addWidget(m_fields.sshHost);

    const QString fromConfig = QStringLiteral("留空时使用 ~/.ssh/config 中的设置");
    column->addWidget(caption(QStringLiteral("用户名（可选）")));
    m_fields.sshUser = field(QString(), QStringLiteral("sshUser"));
    m_fields.sshUser->setPlaceholderText(QStringLiteral("User"));
    m_fields.sshUser->setToolTip(fromConfig);
    column->addWidget(m_fields.sshUser);
    column->addWidget(caption(QStringLiteral("端口（可选）")));
    m_fields.sshPort = field(QString(), QStringLiteral("sshPort"));
    m_fields.sshPort->setPlaceholderText(QStringLiteral("Port / 22"));
    m_fields.sshPort->setValidator(new QIntValidator(1, 65535, m_fields.sshPort));
    m_fields.sshPort->setToolTip(fromConfig);
    column->addWidget(m_fields.sshPort);
    column->addWidget(caption(QStringLiteral("私钥文件（可选）")));
    m_fields.sshIdentity = field(QString(), QStringLiteral("sshIdentity"));
    m_fields.sshIdentity->setPlaceholderText(QStringLiteral("IdentityFile"));
    m_fields.sshIdentity->setToolTip(fromConfig);
    column->addWidget(m_fields.sshIdentity);

    m_fields.sshClearCache = withRole(button(QStringLiteral("清除 SSH 缓存"), QStringLiteral("outline")), Role::OutlineButton);
    m_fields.sshClearCache->setObjectName(QStringLiteral("sshClearCache"));
    m_fields.sshClearCache->setToolTip(QStringLiteral("清除当前主机保存的密码及指纹记录，重新进行连接认证"));
    m_fields.sshClearCache->setEnabled(false);
    column->addWidget(m_fields.sshClearCache);
    return page;
}

QWidget* ConnectionForm::buildPlaybackPage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("playbackPage"));
    QVBoxLayout* column = pageLayout(page);
    column->addWidget(caption(QStringLiteral("记录文件")));
    m_fields.recordingFile = field(QString(), QStringLiteral("recordingFile"));
    m_fields.recordingFile->setPlaceholderText(QStringLiteral("选择 .rec 或 .log 文件"));
    m_fields.recordingFile->setToolTip(QStringLiteral("选择记录的一部分（.rec，或同名的 .log）；之后的部分接着回放"));
    column->addWidget(m_fields.recordingFile);
    m_fields.chooseRecording = withRole(button(QStringLiteral("选择记录文件…"), QStringLiteral("outline")), Role::OutlineButton);
    m_fields.chooseRecording->setObjectName(QStringLiteral("chooseRecording"));
    column->addWidget(m_fields.chooseRecording);
    // Broken by hand: the stack is as tall as its page's size hint, which a
    // wrapped label underestimates.
    auto* hint = plainLabel(QStringLiteral("按记录时的节奏重放数据\n日志、波形和脚本照常工作\n可暂停、加速、跳到某个时间"),
                            QStringLiteral("playbackHint"));
    hint->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(hint);
    return page;
}

QString ConnectionForm::kind() const
{
    return m_fields.protocol->currentData().toString();
}

void ConnectionForm::showKind(const QString& kind)
{
    if (const int index = m_fields.protocol->findData(kind); index >= 0)
        m_fields.protocol->setCurrentIndex(index);
}

Config ConnectionForm::read() const
{
    Config config;
    if (const QString shown = kind(); !shown.isEmpty())
        config.kind = shown;
    config.name = m_fields.name->text().trimmed();
    config.port = m_fields.port->currentText().trimmed();
    bool number = false;
    config.baudrate = m_fields.baud->currentText().trimmed().toInt(&number);
    if (!number)
        fail(QStringLiteral("波特率需要有效整数（1..12000000），收到的是 %1").arg(shownValue(m_fields.baud->currentText(), ShownAs::Text)));
    config.bytesize = m_fields.dataBits->currentText().toInt();
    config.parity = m_fields.parity->currentText();
    config.stopbits = m_fields.stopBits->currentText().toDouble();
    config.flow = m_fields.flow->currentText();
    config.dtr = m_fields.dtr->isChecked();
    config.rts = m_fields.rts->isChecked();
    config.host = m_fields.remoteHost->text().trimmed();
    config.network_port = m_fields.remotePort->value();
    config.bind_host = m_fields.bindHost->text().trimmed();
    config.bind_port = m_fields.bindPort->value();
    config.ssh_host = m_fields.sshHost->currentText().trimmed();
    config.ssh_user = m_fields.sshUser->text().trimmed();
    const QString sshPortText = m_fields.sshPort->text().trimmed();
    const int sshPortValue = sshPortText.toInt(&number);
    config.ssh_port = sshPortText.isEmpty() || !number ? 0 : sshPortValue;
    if (config.kindTraits().endpoint == Endpoint::SshHost && !sshPortText.isEmpty()
        && (!number || sshPortValue < 1 || sshPortValue > 65535))
        fail(QStringLiteral("SSH 端口需要 1 到 65535 的整数，收到的是 %1").arg(shownValue(sshPortText, ShownAs::Text)));
    config.ssh_identity = m_fields.sshIdentity->text().trimmed();
    config.recording_file = m_fields.recordingFile->text().trimmed();
    return config;
}

void ConnectionForm::write(const Config& config)
{
    m_fields.name->setText(config.name);
    m_fields.baud->setCurrentText(QString::number(config.baudrate));
    const Config defaults;
    showChoice(m_fields.dataBits, QString::number(config.bytesize), QString::number(defaults.bytesize));
    showChoice(m_fields.parity, config.parity, defaults.parity);
    showChoice(m_fields.stopBits, QString::number(config.stopbits, 'g', 6), QString::number(defaults.stopbits, 'g', 6));
    showChoice(m_fields.flow, config.flow, defaults.flow);
    m_fields.dtr->setChecked(config.dtr);
    m_fields.rts->setChecked(config.rts);
    m_fields.remoteHost->setText(config.host);
    m_fields.remotePort->setValue(config.network_port);
    m_fields.bindHost->setText(config.bind_host);
    m_fields.bindPort->setValue(config.bind_port);
    m_fields.sshHost->setEditText(config.ssh_host);
    m_fields.sshHost->lineEdit()->setCursorPosition(0);
    m_fields.sshHost->setToolTip(config.ssh_host.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(config.ssh_host));
    m_fields.sshUser->setText(config.ssh_user);
    m_fields.sshPort->setText(config.ssh_port == 0 ? QString() : QString::number(config.ssh_port));
    m_fields.sshIdentity->setText(config.ssh_identity);
    m_fields.recordingFile->setText(config.recording_file);
    m_fields.recordingFile->setCursorPosition(m_fields.recordingFile->text().size());
}

} // namespace vn
