/*
 * Ties a ConnectionForm to the SessionPage it currently edits, held in m_page, along with the
 * engine and the SSH config watch. While the page has no channel, its edits are written into the
 * page's Config: the port, the kind and the typed fields. While a serial channel is connected,
 * serial settings are applied to it live. loadForm sets m_loading so that the signals raised by
 * filling the form are not taken as user edits. showPorts refreshes the port list while keeping
 * the user's text, caret and selection. Failures are reported through the failed signal, not
 * thrown.
 */
#include "ui/window/ConnectionSidebar.h"

#include "core/Channel.h"
#include "core/ConnectionKinds.h"
#include "core/Engine.h"
#include "core/PlaybackFile.h"
#include "core/script/ScriptError.h"
#include "core/ssh/SshConfigWatch.h"
#include "platform/SerialDevice.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/SessionPage.h"
#include "ui/ssh/SshDialogs.h"
#include "ui/window/AdaptiveStack.h"
#include "ui/window/ConnectionForm.h"
#include "ui/window/PortText.h"
#include "ui/window/RecordingFileDialog.h"
#include "ui/window/WindowLook.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>

#include <exception>

namespace vn {

namespace {

// Keeps the order of the listing and drops empty names, "NULL" and repeats. Example: COM3, NULL,
// COM3, COM4 gives COM3, COM4.
QStringList listedNames(const QJsonArray& ports)
{
    QStringList names;
    for (const QJsonValue& value : ports) {
        const QString name = value.toObject().value(QStringLiteral("port")).toString();
        if (name.isEmpty() || name == QLatin1String("NULL") || names.contains(name))
            continue;
        names.append(name);
    }
    return names;
}

// Brings the items after "NULL" in line with the names, touching only the
// items whose place changed so the others keep their data.
void rebuildItems(QComboBox* box, const QJsonArray& ports)
{
    const QStringList names = listedNames(ports);
    // Index 0, the "NULL" item, is never removed. Every other item whose name left the listing
    // goes.
    for (int index = box->count() - 1; index >= 1; --index) {
        if (!names.contains(box->itemText(index)))
            box->removeItem(index);
    }
    // Item position + 1 must hold names[position]. If it does not, any copy elsewhere is removed
    // and the name is inserted there. Example: box NULL, A, C with names A, B, C inserts B at 2
    // and leaves A and C alone.
    for (int position = 0; position < names.size(); ++position) {
        const QString& name = names.at(position);
        if (position + 1 < box->count() && box->itemText(position + 1) == name)
            continue;
        for (int index = box->count() - 1; index >= 1; --index) {
            if (box->itemText(index) == name)
                box->removeItem(index);
        }
        box->insertItem(position + 1, name);
    }
    for (const QJsonValue& value : ports) {
        const QJsonObject port = value.toObject();
        const QString name = port.value(QStringLiteral("port")).toString();
        const int index = box->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Skips names not found (-1) and index 0, so the "NULL" item never gets port data.
        if (index <= 0)
            continue;
        // What a device says of itself is shown as it is.
        box->setItemData(index, plainToolTip(name + QLatin1Char('\n') + portDescription(port, true)), Qt::ToolTipRole);
        box->setItemData(index, port.value(QStringLiteral("usb_serial_jtag")).toBool(), PortJtagRole);
        // Each listed item carries the whole port object, a JTAG flag and a tool tip, for the
        // delegate and for findPortItem to read.
        box->setItemData(index, port, PortObjectRole);
    }
}

} // namespace

ConnectionSidebar::ConnectionSidebar(Engine* engine, const WindowLook* look, SshConfigWatch* sshConfig, QWidget* sidebar, QVBoxLayout* layout,
                                     QObject* parent)
    : QObject(parent)
    , m_engine(engine)
    , m_look(look)
    , m_sshConfig(sshConfig)
{
    setObjectName(QStringLiteral("connectionSidebar"));
    // The form is parented to the sidebar widget, not to this object.
    m_form = new ConnectionForm(look, sidebar, layout);
    connectControls();
    // The window's watch has read what was quick to read; the rest comes
    // through changed().
    refreshSshProfiles();
    connect(m_sshConfig, &SshConfigWatch::changed, this, &ConnectionSidebar::sshConfigurationChanged);
}

void ConnectionSidebar::connectControls()
{
    ConnectionForm* controls = m_form;
    // Every signal below goes to a handler that checks m_page, so edits made with no page attached
    // only change the controls.
    connect(controls->fields().protocol, &QComboBox::currentIndexChanged, this, &ConnectionSidebar::protocolChanged);
    connect(controls->fields().baud, &QComboBox::activated, this, &ConnectionSidebar::applyBaud);
    // Baud is applied both when a rate is picked and when typing one is finished.
    connect(controls->fields().baud->lineEdit(), &QLineEdit::editingFinished, this, &ConnectionSidebar::applyBaud);
    // This fires for every text change, including ones the code makes outside showPorts' signal
    // blockers.
    connect(controls->fields().port, &QComboBox::currentTextChanged, this, &ConnectionSidebar::changed);
    connect(controls->fields().port, &QComboBox::activated, this, &ConnectionSidebar::portPicked);
    // The page remembers what the user typed into the box, which then stays
    // although no listed port has that name; a port picked from the list is
    // theirs only while it is listed.
    connect(controls->fields().port->lineEdit(), &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_page)
            m_page->setTypedPort(text);
    });
    connect(controls->fields().port, &QComboBox::activated, this, [this]() {
        if (m_page)
            m_page->setTypedPort(QString());
    });
    // applyBaud sends the whole serial form, so these boxes reuse it for data bits, parity, stop
    // bits and flow.
    for (QComboBox* box : {controls->fields().dataBits, controls->fields().parity, controls->fields().stopBits, controls->fields().flow})
        connect(box, &QComboBox::activated, this, &ConnectionSidebar::applyBaud);
    // toggled also fires when write() sets the boxes. applyBaud ignores those calls because
    // m_loading is set then.
    connect(controls->fields().dtr, &QCheckBox::toggled, this, &ConnectionSidebar::applyBaud);
    connect(controls->fields().rts, &QCheckBox::toggled, this, &ConnectionSidebar::applyBaud);
    connect(controls->fields().name, &QLineEdit::editingFinished, this, &ConnectionSidebar::renameFromForm);
    connect(controls->fields().scriptToggle, &QCheckBox::toggled, this, &ConnectionSidebar::scriptToggled);
    connect(controls->fields().scriptEdit, &IconButton::clicked, this, [this]() {
        if (m_page)
            m_page->openScriptEditor(false);
    });
    connect(controls->fields().connectButton, &QPushButton::clicked, this, &ConnectionSidebar::connectRequested);

    connect(controls->fields().sshHost, &QComboBox::activated, this,
            [controls]() { controls->fields().sshHost->lineEdit()->setCursorPosition(0); });
    // textChanged, not textEdited, so changes made by code also update the tool tip and the cache
    // button.
    connect(controls->fields().sshHost->lineEdit(), &QLineEdit::textChanged, this, &ConnectionSidebar::sshHostEdited);
    connect(controls->fields().sshClearCache, &QPushButton::clicked, this, &ConnectionSidebar::clearSshCacheOfForm);
    connect(controls->fields().chooseRecording, &QPushButton::clicked, this, &ConnectionSidebar::chooseRecording);
}

SessionPage* ConnectionSidebar::page() const
{
    return m_page;
}

void ConnectionSidebar::forget(const Pane* page)
{
    // Clears m_page only when it points at this pane, so the sidebar never uses a page that has
    // gone.
    if (m_page == page)
        m_page = nullptr;
}

// --- The form and the page it edits ------------------------------------------

Config ConnectionSidebar::form() const
{
    // Can throw through ConnectionForm::read().
    return m_form->read();
}

void ConnectionSidebar::loadForm(const Config& config)
{
    ConnectionForm* controls = m_form;
    // The previous flag is restored at the end, so a loadForm nested inside another does not clear
    // the outer one's guard.
    const bool wasLoading = m_loading;
    m_loading = true;
    // edit() compares this with the channel's config to notice changes made elsewhere.
    m_lastForm = config.json();
    controls->write(config);

    // "loop://" is shown as it stands whoever chose it, the user or an agent:
    // "NULL" means no port, and connecting again must find the loopback.
    QString shown = config.port;
    if (const int index = findPortItem(controls->fields().port, config.port); index >= 0) {
        shown = controls->fields().port->itemText(index);
    } else if (m_portsListed && config.port != QLatin1String("loop://") && !holdsSerialPort(config.port)
               && !keepsDevicePath(config.port)) {
        shown = QStringLiteral("NULL");
    }
    controls->fields().port->setEditText(shown);
    // A page without a channel records the port as shown, so the page and the box agree, even on
    // "NULL".
    if (m_page && !m_page->channel()) {
        Config record = m_page->config();
        record.port = shown;
        m_page->setConfig(record);
    }

    // showKind leaves the index alone when the kind is already shown, and then no signal comes.
    // The explicit call makes the pages and rows follow the kind in every case.
    controls->showKind(config.kind);
    protocolChanged();
    m_loading = wasLoading;
}

void ConnectionSidebar::protocolChanged()
{
    ConnectionForm* controls = m_form;
    const QString kind = controls->kind();
    // Only a user's choice on a page without a channel is stored. A load is already the page's own
    // value, and a connected channel keeps its kind.
    if (!m_loading && m_page && !m_page->channel() && !kind.isEmpty()) {
        Config record = m_page->config();
        record.kind = kind;
        m_page->setConfig(record);
    }

    // Serial, SSH and playback have a page each; the network kinds share one,
    // whose rows are the endpoints the kind is made from.
    const Endpoint endpoint = connectionKind(kind).endpoint;
    const bool ssh = endpoint == Endpoint::SshHost;
    // Serial goes to page 0, SSH to 2, a recording to 3, and every other endpoint to the shared
    // network page 1.
    controls->fields().stack->setCurrentIndex(endpoint == Endpoint::SerialPort ? 0
                                              : ssh                            ? 2
                                              : endpoint == Endpoint::Recording ? 3
                                                                                : 1);
    controls->fields().connectionHint->setText(
        ssh ? QStringLiteral("读取 ~/.ssh/config 中的主机别名\n使用系统密钥或代理登录") : QString());
    controls->fields().connectionHint->setVisible(ssh);

    // The network rows follow the keys the kind's Config uses. A kind with "host" but no
    // "bind_host" shows only the remote rows.
    const QStringList keys = Config::keysOf(kind);
    const bool remote = keys.contains(QLatin1String("host"));
    const bool bind = keys.contains(QLatin1String("bind_host"));
    for (QWidget* widget : {static_cast<QWidget*>(controls->fields().remoteCaption), static_cast<QWidget*>(controls->fields().remoteHost),
                            static_cast<QWidget*>(controls->fields().remotePort)})
        widget->setVisible(remote);
    for (QWidget* widget : {static_cast<QWidget*>(controls->fields().bindCaption), static_cast<QWidget*>(controls->fields().bindHost),
                            static_cast<QWidget*>(controls->fields().bindPort)})
        widget->setVisible(bind);

    // Asks the layout to recompute the stack's size for the page now shown.
    controls->fields().stack->updateGeometry();
    if (!m_loading)
        Q_EMIT changed();
}

void ConnectionSidebar::keepTyped()
{
    // A connected page's settings belong to its channel, so only pages without a channel take the
    // form.
    if (!m_page || m_page->channel())
        return;
    try {
        // read() throws on a bad baud rate or SSH port. The catch then leaves the page's previous
        // Config in place.
        m_page->setConfig(form());
    } catch (const std::exception&) {
        // A half-filled form is not stored; the page keeps its settings.
    }
}

void ConnectionSidebar::edit(SessionPage* target, bool force)
{
    ConnectionForm* controls = m_form;
    // Only the kind selector, the pages and the name are switched; the connect button and script
    // row keep their state.
    const auto enable = [controls](bool on) {
        controls->fields().protocol->setEnabled(on);
        controls->fields().stack->setEnabled(on);
        controls->fields().name->setEnabled(on);
    };
    // Detaching first stores what was typed into the page being left, then disables the editable
    // parts.
    if (!target) {
        keepTyped();
        m_page = nullptr;
        enable(false);
        return;
    }

    // True when the channel's config differs from the last loaded form, e.g. after something else
    // changed its settings.
    const bool changedSince = target->channel() && target->channel()->config().json() != m_lastForm;
    // Same page, no force, nothing changed elsewhere: the form keeps what the user is in the
    // middle of typing.
    if (target == m_page && !force && !changedSince) {
        enable(true);
        return;
    }
    if (target != m_page) {
        // Runs before m_page moves, so the typed values go to the page being left.
        keepTyped();
        m_page = target;
    }
    // A channel's config wins over the page's own Config.
    loadForm(target->channel() ? target->channel()->config() : target->config());
    enable(true);
}

void ConnectionSidebar::showName(const QString& name)
{
    m_form->fields().name->setText(name);
}

void ConnectionSidebar::applyBaud()
{
    // Acts only on a page with a channel, and never while loadForm is filling the form.
    if (!m_page || !m_page->channel() || m_loading)
        return;
    // Guarded because the channel can be gone after applySerial; it is checked again before each
    // use.
    const QPointer<Channel> channel = m_page->channel();
    if (!channel->isConnected() || !channel->kindTraits().isSerialPort())
        return;
    try {
        const Config wanted = form();
        // Applied only when the form has the channel's key() but a different JSON. Example: only
        // the baud rate differs. A form with another key applies nothing.
        if (wanted.key() == channel->config().key() && wanted.json() != channel->config().json()) {
            channel->applySerial(wanted);
            if (channel)
                Q_EMIT serialApplied(channel->appliedBaudrate());
        }
    } catch (const std::exception& failure) {
        // After a failure, the form is reloaded from the channel, so it shows what the channel
        // holds.
        if (channel)
            loadForm(channel->config());
        Q_EMIT failed(QString::fromUtf8(failure.what()));
    }
    Q_EMIT changed();
}

void ConnectionSidebar::renameFromForm()
{
    const QString text = m_form->fields().name->text().trimmed();
    // An empty or blank name is ignored, and only pages with a channel are renamed.
    if (!m_page || !m_page->channel() || text.isEmpty())
        return;
    m_page->channel()->rename(text);
    Q_EMIT renamed();
}

void ConnectionSidebar::scriptToggled(bool on)
{
    if (!m_page)
        return;
    try {
        PageScript script = m_page->script();
        script.enabled = on;
        m_page->applyScript(script);
    } catch (const ScriptError& failure) {
        // The blocker keeps the revert from calling scriptToggled again.
        const QSignalBlocker blocker(m_form->fields().scriptToggle);
        m_form->fields().scriptToggle->setChecked(!on);
        Q_EMIT failed(failure.display());
    } catch (const std::exception& failure) {
        const QSignalBlocker blocker(m_form->fields().scriptToggle);
        m_form->fields().scriptToggle->setChecked(!on);
        Q_EMIT failed(QString::fromUtf8(failure.what()));
    }
    Q_EMIT changed();
}

// --- The port box ----------------------------------------------------------------

bool ConnectionSidebar::showPorts(const QJsonArray& ports)
{
    // True on the first call and whenever the listing differs from the last one shown.
    const bool listChanged = !m_portsListed || ports != m_shownPorts;
    m_portsListed = true;
    m_shownPorts = ports;

    Combo* box = m_form->fields().port;
    QLineEdit* edit = box->lineEdit();
    // Text, caret and selection are saved before the items change, to be restored below.
    const QString remembered = box->currentText();
    const int caret = edit->cursorPosition();
    const int selectionStart = edit->selectionStart();
    const int selectionLength = int(edit->selectedText().size());
    // The blockers keep the rebuild and setEditText from reaching changed, portPicked or the
    // typed-port handler.
    const QSignalBlocker boxQuiet(box);
    const QSignalBlocker editQuiet(edit);

    if (listChanged)
        rebuildItems(box, ports);

    QString chosen;
    if (const int index = findPortItem(box, remembered); index >= 0) {
        // A match shows the item's own text, and an empty text becomes "NULL".
        chosen = remembered.isEmpty() ? QStringLiteral("NULL") : box->itemText(index);
    } else {
        // Whatever the user is typing stays until they are done (a name such as
        // "loop://" is typed a key at a time, across refreshes). A device path
        // stays while its node exists, since the system's list leaves out ptys
        // and symlinks, and a typed one until the user changes it, since its
        // device may be plugged in later.
        const bool typing = edit->hasFocus() && edit->isModified();
        const bool kept = typing || remembered == QLatin1String("loop://") || holdsSerialPort(remembered)
            || keepsDevicePath(remembered);
        chosen = kept && !remembered.isEmpty() ? remembered : QStringLiteral("NULL");
    }
    if (box->currentText() != chosen)
        box->setEditText(chosen);
    // The caret and selection come back only when the text stayed the same. A replaced text keeps
    // the caret the box set.
    if (chosen == remembered) {
        edit->setCursorPosition(caret);
        if (selectionStart >= 0)
            edit->setSelection(selectionStart, selectionLength);
    }

    // A page without a channel takes the chosen port, "NULL" included.
    if (m_page && !m_page->channel()) {
        Config record = m_page->config();
        record.port = chosen;
        m_page->setConfig(record);
    }
    return listChanged;
}

bool ConnectionSidebar::keepsDevicePath(const QString& port) const
{
    if (!isDevicePath(port))
        return false;
    // A device path is kept while the page remembers it as typed or while its device node exists.
    return (m_page && m_page->typedPort() == port) || platform::SerialDevice::exists(port);
}

bool ConnectionSidebar::holdsSerialPort(const QString& port) const
{
    // True only for the live serial channel's own port, while it is connected or reconnecting and
    // not closed by the user. That port keeps showing even when the listing leaves it out.
    if (!m_page || !m_page->channel())
        return false;
    const Channel* channel = m_page->channel();
    return channel->kindTraits().isSerialPort() && channel->config().port == port && !channel->userClosed()
        && (channel->isConnected() || channel->isReconnecting());
}

// --- SSH hosts ---------------------------------------------------------------------

void ConnectionSidebar::refreshSshProfiles()
{
    Combo* box = m_form->fields().sshHost;
    const QString remembered = box->currentText();
    // Records whether the shown text was one of the old aliases, to decide below whether to keep
    // it.
    bool wasItem = false;
    for (int index = 0; index < box->count(); ++index)
        wasItem = wasItem || box->itemText(index) == remembered;

    const QStringList aliases = m_sshConfig->aliases();
    // blockSignals returns the previous state, which is restored below instead of simply
    // unblocking.
    const bool blocked = box->blockSignals(true);
    box->clear();
    box->addItems(aliases);
    // -1 leaves no alias selected after the refill.
    box->setCurrentIndex(-1);
    // Only the box's own signals are held back: its line edit still reports
    // the new text, which keeps the tool tip and the cache button in step.
    const QString shown = wasItem && !aliases.contains(remembered) ? QString() : remembered;
    // Example: a shown alias that vanished from the config is cleared. A typed address that never
    // was an alias stays.
    box->setEditText(shown);
    box->lineEdit()->setCursorPosition(0);
    box->setToolTip(shown.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(shown));
    // Stored so sshConfigurationChanged can skip calls where the config's fingerprint is
    // unchanged.
    m_sshFingerprint = m_sshConfig->fingerprint();
    box->blockSignals(blocked);
    // Called directly so the cache button follows the new text even though the box's signals were
    // held.
    sshHostEdited(shown);
}

void ConnectionSidebar::sshConfigurationChanged()
{
    // An unchanged fingerprint means nothing to refresh, and the user's text is left alone.
    if (m_sshConfig->fingerprint() == m_sshFingerprint)
        return;
    refreshSshProfiles();
    // After the refresh, any cutNotice text is passed on through the notice signal with 12000.
    if (const QString cut = m_sshConfig->cutNotice(); !cut.isEmpty())
        Q_EMIT notice(cut, 12000);
}

void ConnectionSidebar::sshHostEdited(const QString& text)
{
    ConnectionForm* controls = m_form;
    controls->fields().sshHost->setToolTip(text.isEmpty() ? QStringLiteral("选择或输入 SSH 主机") : plainToolTip(text));
    // Blank text disables the button, so a cache clear always has a host to work on.
    controls->fields().sshClearCache->setEnabled(!text.trimmed().isEmpty());
}

// --- Playback ---------------------------------------------------------------------

void ConnectionSidebar::chooseRecording()
{
    QLineEdit* field = m_form->fields().recordingFile;
    const QString shown = field->text().trimmed();
    // The dialog runs its own event loop, and the field may be deleted before it returns.
    const QPointer<QLineEdit> guarded(field);
    const QString chosen = chooseRecordingFile(
        field->window(), shown.isEmpty() ? m_engine->recordingSettings().resolvedFolder() : QFileInfo(shown).absolutePath());
    // An empty result means the dialog was cancelled, and the field keeps its text.
    if (chosen.isEmpty() || !guarded)
        return;
    // A .log is played from the .rec beside it, which holds the exact bytes.
    field->setText(PlaybackFile::recOf(chosen));
    field->setCursorPosition(field->text().size());
    // A page without a channel takes the new file at once, not only when the page is left.
    keepTyped();
    Q_EMIT changed();
}

void ConnectionSidebar::clearSshCacheOfForm()
{
    try {
        // form() can throw on a bad field. That failure and any from the clearing itself are both
        // emitted as failed.
        clearSshCache(form(), m_engine, m_form->fields().sshClearCache->window(), m_look->look().theme);
    } catch (const std::exception& failure) {
        Q_EMIT failed(QString::fromUtf8(failure.what()));
    }
}

} // namespace vn
