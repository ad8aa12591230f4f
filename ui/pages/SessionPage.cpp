/*
 * Shows one connection's channel: a toolbar, an optional playback bar, then a vertical splitter
 * with the receive views and script-results panel above the send bar. setChannel binds a channel,
 * tells it whether this page wants recording and with what look, and binds the frame script. The
 * host's tick calls tick(), which first derives control states from the channel and its kind, then
 * pulls journal rows into the receive area unless paused. m_script holds the page's script, and
 * m_refusedScript remembers one the channel rejected, with the channel state at that moment. The
 * page ignores the channel's script until that state changes, then follows it again.
 */
#include "ui/pages/SessionPage.h"

#include "core/Channel.h"
#include "core/ChannelRecorder.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/PlaybackLink.h"
#include "core/script/FrameScriptProgram.h"
#include "core/script/ScriptError.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/Role.h"
#include "ui/kit/Look.h"
#include "ui/kit/Splitter.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/FileTransferDialog.h"
#include "ui/pages/LogExport.h"
#include "ui/pages/PacketTemplates.h"
#include "ui/pages/PageAppearance.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/PlaybackBar.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/RecordingBrowser.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/script/ScriptEditor.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QAction>
#include <QCursor>
#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace vn {

// The page starts with the example program and its test hex, disabled.
SessionPage::SessionPage(PageHost* host, QWidget* parent)
    : Pane(host, parent)
    , m_script{FrameScriptProgram::example(), PageScript::exampleTestHex(), false}
{
    // A new page records as the workspace says new pages do.
    m_recordToFile = host && host->engine() && host->engine()->recordingSettings().recordNewPages;
    // showRecording reads the toolbar that build creates, so the order matters; applyAppearance
    // restyles the finished tree once.
    build();
    showRecording();
    applyAppearance();
    // Sizing measures the parts, which polishes them: only once they have
    // their place and their look, or they would be polished again.
    m_outer->setSizes(m_senderSizes);
}

SessionPage::~SessionPage()
{
    // The channel lets the page's wish go now, while the page is whole: the
    // change it makes is announced to the page too.
    disconnect(m_recordingShown);
    if (Channel* bound = channel())
        bound->wantRecording(this, false);
}

void SessionPage::build()
{
    // Built apart and put in place whole: a widget that joins a styled window
    // takes its style down its whole subtree, so each part added in place
    // would restyle what it holds once more.
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("page"));
    setRole(body, Role::Workspace);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_toolbar = new SessionToolbar;
    column->addWidget(m_toolbar);
    m_playback = new PlaybackBar;
    m_playback->hide();
    connect(m_playback, &PlaybackBar::failed, this, [this](const QString& message) { showError(message); });
    column->addWidget(m_playback);
    m_outer = new Splitter(Qt::Vertical);
    column->addWidget(m_outer, 1);
    m_receiveSplitter = new Splitter(Qt::Vertical);
    m_receiveSplitter->setObjectName(QStringLiteral("receiveSplitter"));
    m_receive = new ReceiveArea;
    m_receiveSplitter->addWidget(m_receive);
    // The panel is given the receive splitter so it can set its own share of it when collapsing or
    // resizing.
    m_results = new ScriptResultsPanel(m_receiveSplitter);
    m_receiveSplitter->addWidget(m_results);
    // Extra height goes to the receive views; the results panel keeps the height it has.
    m_receiveSplitter->setStretchFactor(0, 1);
    m_receiveSplitter->setStretchFactor(1, 0);
    m_sender = new SendBar(*this);
    m_outer->addWidget(m_receiveSplitter);
    m_outer->addWidget(m_sender);
    // Likewise the send bar keeps its height and the receive splitter takes any growth.
    m_outer->setStretchFactor(0, 1);

    connectToolbar();

    TerminalView* term = m_receive->terminal();
    // m_encoding is seeded from the send bar's default and kept in step with it;
    // terminalEncoding() and the recording look both read it.
    m_encoding = m_sender->encoding();
    connect(m_sender, &SendBar::encodingChanged, this, [this](const QString& text) {
        m_encoding = text;
        encodingChanged();
    });
    connect(term, &TerminalView::transmit, this, &SessionPage::sendTerminalBytes);
    // Only a terminal-only channel is told the grid size, and only while the page shows a visible
    // terminal.
    connect(term, &TerminalView::gridSizeChanged, this, [this, term](const QSize& size) {
        Channel* live = channel();
        if (live && live->kindTraits().terminalOnly && m_terminal && term->isVisible())
            live->resizeTerminal(size);
    });
    connect(m_receive->log(), &LogView::zoomRequested, this, &SessionPage::zoom);
    connect(term, &TerminalView::zoomRequested, this, &SessionPage::zoom);
    connect(m_sender, &SendBar::zoomRequested, this, &SessionPage::zoom);

    connect(m_results, &ScriptResultsPanel::clearRequested, this, &SessionPage::clearScriptResults);
    connect(m_results, &ScriptResultsPanel::collapseToggled, this, [this]() {
        if (host())
            host()->saveSettings();
    });
    // The cast relies on the page's own layout from Pane being a QVBoxLayout.
    static_cast<QVBoxLayout*>(layout())->addWidget(body, 1);
}

void SessionPage::connectToolbar()
{
    LogView* log = m_receive->log();
    TerminalView* term = m_receive->terminal();
    SessionToolbar* bar = m_toolbar;

    // The guard keeps a toolbar echo of the current mode from re-running setTerminal, which would
    // stop repeating and unpause.
    connect(bar, &SessionToolbar::terminalModeToggled, this, [this](bool on) {
        if (on != m_terminal)
            setTerminal(on);
    });
    // What the log's rows were read with changed: they are read again.
    connect(log, &LogView::readingChanged, this, &SessionPage::replay);
    connect(bar, &SessionToolbar::timestampsToggled, log, &LogView::setTimestamps);
    // The hex choice is part of the recording look, so the channel is told the page's wish again.
    connect(bar, &SessionToolbar::hexDisplayToggled, this, [this, log](bool on) {
        log->setHexMode(on);
        tellRecording(channel());
    });
    // Resumed, the page reads what came while it was paused.
    connect(bar, &SessionToolbar::pauseToggled, this, [this](bool on) {
        if (!on)
            wakeTick();
    });
    connect(bar, &SessionToolbar::wrapLinesToggled, log, &LogView::setWrapping);
    connect(bar, &SessionToolbar::cursorShapeToggled, term, &TerminalView::setBlockCursor);
    connect(term, &TerminalView::cursorShapeChanged, bar, &SessionToolbar::showCursorShape);
    connect(bar, &SessionToolbar::clipboardRequested, this, &SessionPage::clipboardMenu);
    FilterBox* filter = bar->filterBox();
    connect(filter, &FilterBox::criteriaChanged, this, [filter, log]() { log->setFilter(filter->filter()); });
    // Criteria the view gave up on (the expression engine could not decide a
    // row, or a row took too long) are an error in the box, never "no line
    // matches".
    connect(log, &LogView::filterGaveUp, filter, &FilterBox::switchOff);
    connect(bar, &SessionToolbar::recordToFileToggled, this, [this](bool on) {
        if (const QString refused = setRecordsToFile(on); !refused.isEmpty())
            showError(QStringLiteral("无法记录到文件：") + refused);
        else if (host())
            host()->saveSettings();
    });
    filter->setRows(FilterRows::of(log));
    connect(bar, &SessionToolbar::clearRequested, this, &SessionPage::clearView);
    connect(bar, &SessionToolbar::followToggled, log, &LogView::setFollow);
    connect(bar, &SessionToolbar::exportRequested, this, &SessionPage::exportLog);
    connect(bar, &SessionToolbar::fileTransferRequested, this, &SessionPage::openFileTransfer);
    // The recordings are opened from the recording switch's menu and the
    // log's: the toolbar has no room for one more button in a narrow window.
    connect(bar, &SessionToolbar::recordingMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.setObjectName(QStringLiteral("recordingMenu"));
        addRecordingsAction(menu);
        menu.exec(at);
    });
    log->setContextMenuPolicy(Qt::CustomContextMenu);
    // The standard menu is owned by the unique_ptr and deleted once exec returns.
    connect(log, &LogView::customContextMenuRequested, this, [this, log](const QPoint& at) {
        const std::unique_ptr<QMenu> menu(log->createStandardContextMenu(at));
        menu->setObjectName(QStringLiteral("logMenu"));
        menu->addSeparator();
        addRecordingsAction(*menu);
        menu->exec(log->viewport()->mapToGlobal(at));
    });
}

FilterBox* SessionPage::filterBox() const
{
    return m_toolbar->filterBox();
}

LogView* SessionPage::logView() const
{
    return m_receive->log();
}

TerminalView* SessionPage::terminalView() const
{
    return m_receive->terminal();
}

void SessionPage::applyAppearance()
{
    PageAppearance::apply(*this);
    // Only a browser that has been opened is restyled; before then there is none.
    if (m_recordings && host())
        m_recordings->setAppearance(host()->look().theme, host()->look().dataFont);
}

void SessionPage::addSearchViews(QList<SearchView*>& views, const Channel* searched)
{
    if (channel() == searched && !m_terminal)
        views.append(this);
}

// --- Binding -----------------------------------------------------------------

void SessionPage::setChannel(Channel* bound)
{
    // Only a real change of channel forgets the results panel's cursors and withdraws the
    // recording wish from the old channel; rebinding the same channel keeps both.
    Channel* before = channel();
    if (bound != before) {
        m_results->restart();
        if (before)
            before->wantRecording(this, false);
    }
    bind(bound);
    m_playback->bind(bound ? bound->playback() : nullptr);
    // Clearing the remembered path lets takeRecordedLook apply the new link's look;
    // UniqueConnection keeps rebinding from adding a second connection to the same link.
    m_recordedLookOf.clear();
    if (PlaybackLink* link = bound ? bound->playback() : nullptr)
        connect(link, &PlaybackLink::changed, this, &SessionPage::takeRecordedLook, Qt::UniqueConnection);
    tellRecording(bound);
    if (bound) {
        if (bound->kindTraits().terminalOnly) {
            setTerminal(true);
            // Deferred to the next event-loop turn so the terminal has its laid-out size; the
            // QPointer skips the resize if the channel is deleted in between.
            QTimer::singleShot(0, this, [this, guarded = QPointer<Channel>(bound)]() {
                if (guarded && m_receive->terminal()->isVisible())
                    guarded->resizeTerminal(QSize(m_receive->terminal()->cols(), m_receive->terminal()->rows()));
            });
        }
        bindScript(bound);
    }
    refreshScriptResults();
    wakeTick();
}

QString SessionPage::setRecordsToFile(bool on, bool check)
{
    // Only turning recording on is checked. If the engine's settings give a refusal, the wish is
    // dropped, the toolbar shows it off and the reason is returned for the caller to show; turning
    // off always succeeds.
    if (on && check) {
        const Engine* engine = host() ? host()->engine() : (channel() ? channel()->engine() : nullptr);
        const QString refused = engine ? engine->recordingSettings().refusal() : QString();
        if (!refused.isEmpty()) {
            m_recordToFile = false;
            showRecording();
            return refused;
        }
    }
    m_recordToFile = on;
    tellRecording(channel());
    return {};
}

void SessionPage::tellRecording(Channel* bound)
{
    // Reconnecting on each call keeps exactly one recordingChanged connection, to the current
    // channel; with no channel the page only updates its switch.
    disconnect(m_recordingShown);
    if (bound) {
        const RecordingLook look{title(), m_encoding, m_receive->log()->hexMode()};
        bound->wantRecording(this, m_recordToFile, look);
        m_recordingShown = connect(bound, &Channel::recordingChanged, this, &SessionPage::showRecording);
    }
    showRecording();
}

void SessionPage::showRecording()
{
    const Channel* live = channel();
    const ChannelRecorder* recorder = live ? live->recorder() : nullptr;
    // Checked in order: a wish with no recorder yet, a paused recorder, one writing a file, then a
    // recorder without a file, which belongs either to this page's wish or to another page of the
    // same connection.
    QString tip = QStringLiteral("记录到文件");
    if (m_recordToFile && !recorder)
        tip = QStringLiteral("记录到文件：连接后开始记录");
    else if (recorder && recorder->paused())
        tip = QStringLiteral("记录已暂停，能够写入时自动继续（点击停止记录）");
    else if (recorder && !recorder->file().isEmpty())
        tip = QStringLiteral("正在记录到 %1（点击停止记录）").arg(recorder->file());
    else if (recorder)
        tip = m_recordToFile ? QStringLiteral("正在记录（点击停止记录）")
                             : QStringLiteral("同一连接的其他页面正在记录到文件");
    m_toolbar->showRecordToFile(m_recordToFile, tip);
}

void SessionPage::takeRecordedLook()
{
    const PlaybackLink* link = channel() ? channel()->playback() : nullptr;
    // The look is taken once per first-part path: later change signals with the same first file do
    // nothing, so the user's own encoding and hex choices after that stay.
    if (!link || link->parts().empty()) {
        m_recordedLookOf.clear();
        return;
    }
    const PlaybackPart& first = link->parts().front();
    if (m_recordedLookOf == first.path)
        return;
    m_recordedLookOf = first.path;
    m_sender->setEncoding(first.header.encoding);
    const bool hex = first.header.display == QLatin1String("hex");
    m_toolbar->showHexDisplay(hex);
    m_receive->log()->setHexMode(hex);
}

void SessionPage::bindScript(Channel* bound)
{
    // The cases in order: unsupported kinds turn the script off; a kept refusal is placed on the
    // new channel again; a channel already running a script is adopted; an enabled page script is
    // configured on the channel, and a refusal is kept; otherwise the channel only holds the text
    // without running it.
    if (!supportsScript()) {
        m_script.enabled = false;
        return;
    }
    if (m_refusedScript) {
        keepRefusedScript(m_refusedScript->error);
    } else if (bound->scriptEnabled()) {
        m_script.code = bound->scriptCode();
        m_script.enabled = true;
    } else if (m_script.enabled) {
        try {
            bound->configureScript(m_script.code, true);
        } catch (const ScriptError& error) {
            keepRefusedScript(error.display());
        }
    } else {
        bound->holdScript(m_script.code);
    }
}

// --- Tick and display --------------------------------------------------------

void SessionPage::showControlStates(const ControlStates& states)
{
    // Equal states return at once, so calling this on every tick costs nothing while nothing
    // changes.
    if (m_controlStates == states)
        return;
    m_controlStates = states;
    m_sender->setSendable(states.send, states.repeat);
    m_toolbar->setTerminalModeShown(states.terminalMode);
    m_toolbar->setFileTransfer(states.fileTransferShown, states.fileTransfer);
    m_toolbar->setExportEnabled(states.exportLog);
    m_sender->setTargetShown(states.target);
    m_playback->setVisible(states.playback);
    m_toolbar->setRecordToFileShown(states.recordable);
    // A page that cannot send says so where one would type.
    m_sender->setPlaceholder(states.playback ? QStringLiteral("回放记录为只读数据源，不能发送")
                                             : QStringLiteral("输入待发送内容"));
}

bool SessionPage::tick(const PageTick& how)
{
    Channel* live = channel();
    // A read-only tick skips all state updates and only pulls rows, as catchUpForSearch needs.
    if (!how.readOnly) {
        live = tickStates();
        // A page in front shows the rest of its state too; a page behind
        // others reads its channel on every tick all the same: the shared
        // history turns over under another page's traffic, and what a page
        // has not read by then is lost to it. Hidden views only take their
        // rows in, and a page with nothing new costs a look.
        if (how.whole || isVisible()) {
            if (live || isVisible())
                refreshScriptResults();
            if (live)
                showTargets(live);
        }
    }
    // While paused nothing is pulled; the rows wait in the journal until the resume in
    // connectToolbar wakes a tick.
    if (!live || m_toolbar->paused())
        return false;
    const Journal& journal = live->engine()->journal();
    m_receive->pull(journal, live->id(), terminalEncoding(),
                    {.terminalOnly = kindTraits().terminalOnly,
                     .whole = how.whole,
                     .datagramsDropped = live->datagramsDropped(),
                     .share = how.share ? &*how.share : nullptr});
    // Returns what the receive area reports as still waiting in the journal after this pull.
    return m_receive->waiting(journal);
}

void SessionPage::catchUpForSearch()
{
    // A whole pull without touching controls or mode, so a search sees every row the page can
    // show.
    tick({.whole = true, .readOnly = true});
}

void SessionPage::showTargets(Channel* live)
{
    // Only connections whose peers are clients list targets; other kinds leave the combo as it is.
    if (live->kindTraits().peers != PeerSet::Clients)
        return;
    m_sender->showTargets(live->clientPeers());
}

Channel* SessionPage::tickStates()
{
    Channel* live = channel();
    // While following, the page mirrors the channel's script and drops any kept refusal.
    if (followsChannelScript()) {
        m_script.enabled = live->scriptEnabled();
        m_script.code = live->scriptCode();
        m_refusedScript.reset();
    }
    // A running file transfer makes the channel not live for the page, so sending and the terminal
    // stop taking input.
    const bool isLive = live && live->isOpen() && !live->transferActive();
    TerminalView* term = m_receive->terminal();
    const bool writable = isLive && live->kindTraits().takesSends();
    term->setInteractive(isLive && m_terminal);

    const ConnectionKind& kind = kindTraits();
    const bool terminalOnly = kind.terminalOnly;
    // A remote shell has no line editor of ours, so Shift with the arrows
    // selects on screen instead of sending the shifted cursor keys.
    term->setKeyboardSelection(terminalOnly);
    // Kinds that are not terminal-only go back to the user's remembered mode; a terminal-only kind
    // is forced into the terminal.
    if (!terminalOnly) {
        if (m_terminalPreference != m_terminal)
            setTerminal(m_terminalPreference);
    } else if (!m_terminal) {
        setTerminal(true);
    }

    // Field order: send and repeat both follow writable, then terminal mode, file-transfer shown
    // and enabled, export (any channel), target for several peers, playback and recordable.
    showControlStates({writable, writable, !terminalOnly, kind.isSerialPort(),
                       isLive && live->serialPortOpen(), live != nullptr,
                       live && live->kindTraits().severalPeers(), kind.playsBack(), kind.recordable()});
    m_playback->bind(live ? live->playback() : nullptr);
    // Losing the live state, such as closing or a transfer starting, ends any repeat sending.
    if (!isLive)
        m_sender->stopRepeat();
    return live;
}

QString SessionPage::terminalEncoding() const
{
    // Terminal-only connections are always decoded as UTF-8, whatever the send bar says.
    if (kindTraits().terminalOnly)
        return QStringLiteral("utf-8");
    return m_encoding;
}

void SessionPage::clearView()
{
    Channel* live = channel();
    // The host engine's journal is preferred, then the channel's; with neither, the views are
    // cleared against an empty Journal. Script results are cleared at the same point.
    const Journal* journal = host() && host()->engine() ? &host()->engine()->journal()
                                                        : (live ? &live->engine()->journal() : nullptr);
    if (journal)
        m_receive->clear(*journal, live ? live->id() : QString(), terminalEncoding(),
                         live ? live->datagramsDropped() : 0);
    else
        m_receive->clear(Journal(), QString(), terminalEncoding());
    clearScriptResults();
}

void SessionPage::replay()
{
    m_receive->replay(terminalEncoding());
    wakeTick();
}

void SessionPage::setTerminal(bool on)
{
    // A terminal-only kind always shows the terminal and hides the mode switch; any other kind
    // records the choice so tickStates keeps it.
    if (!kindTraits().terminalOnly) {
        m_terminalPreference = on;
        m_toolbar->setTerminalModeShown(true);
    } else {
        m_toolbar->setTerminalModeShown(false);
        on = true;
    }
    // The send bar's share of the page is kept while the terminal hides it,
    // and given back when the log returns.
    if (on) {
        const QList<int> sizes = m_outer->sizes();
        // Only a two-part split with both parts non-zero is saved, so a collapsed send bar is
        // never restored as its remembered share.
        if (!m_sender->isHidden() && sizes.size() == 2 && sizes.at(0) > 0 && sizes.at(1) > 0)
            m_senderSizes = sizes;
    }
    m_terminal = on;
    // Every mode switch ends repeat sending and unpauses, so neither carries over into the other
    // view.
    m_sender->stopRepeat();
    m_toolbar->setPaused(false);
    m_receive->showTerminal(on);
    m_sender->setVisible(!on);
    m_toolbar->showTerminalMode(on);
    m_toolbar->showMode(on);
    if (on)
        m_receive->terminal()->setFocus();
    else
        QTimer::singleShot(0, this, [this]() { m_outer->setSizes(m_senderSizes); });
    wakeTick();
}

void SessionPage::restoreMode(const std::optional<QList<int>>& senderSizes, bool terminalMode)
{
    if (senderSizes) {
        m_senderSizes = *senderSizes;
        QTimer::singleShot(0, this, [this]() { m_outer->setSizes(m_senderSizes); });
    }
    // An SSH connection always shows the terminal; another kind shows it as
    // stored only while its channel lives.
    const Channel* live = channel();
    bool showTerminal = false;
    // With no channel the stored mode is ignored: the terminal shows only if the configured kind
    // is terminal-only.
    if (!live) {
        m_terminalPreference = false;
        showTerminal = config().kindTraits().terminalOnly;
    } else if (live->kindTraits().terminalOnly) {
        m_terminalPreference = false;
        showTerminal = true;
    } else {
        showTerminal = terminalMode;
    }
    setTerminal(showTerminal);
    // Entering the terminal remembers the splitter's current sizes; the
    // stored ones are what the page is to come back to.
    if (senderSizes)
        m_senderSizes = *senderSizes;
}

void SessionPage::encodingChanged()
{
    const QString encoding = m_sender->encoding();
    m_receive->log()->setEncoding(encoding);
    tellRecording(channel());
    Channel* live = channel();
    if (!host() || !live)
        return;
    // Control pages of the same channel have their parser enabled again whenever the encoding
    // changes.
    for (Pane* page : host()->pagesOf(live)) {
        if (ControlPage* control = page->asControl())
            control->enableParser();
    }
}

// --- Sending -----------------------------------------------------------------

void SessionPage::sendCurrent()
{
    // Every error from sending, including the missing-channel one, ends up as a shown message
    // here.
    try {
        m_sender->sendOnce();
    } catch (const std::exception& error) {
        showError(errorText(error));
    }
}

void SessionPage::sendTerminalBytes(const QByteArray& bytes)
{
    Channel* live = channel();
    if (!live)
        return;
    QByteArray outgoing = bytes;
    // On terminal-only channels two key sequences from the terminal view are swapped for other
    // sequences before sending; all other bytes pass unchanged.
    if (live->kindTraits().terminalOnly) {
        if (outgoing == QByteArrayLiteral("\x1b[7~"))
            outgoing = QByteArrayLiteral("\x1b[H");
        else if (outgoing == QByteArrayLiteral("\x1b[4~"))
            outgoing = QByteArrayLiteral("\x1b[F");
    }
    try {
        // Terminal input goes to the same peer as the send bar's target combo.
        live->send(outgoing, m_sender->target(), QStringLiteral("gui"));
    } catch (const std::exception& error) {
        showError(errorText(error));
    }
}

void SessionPage::addRecordingsAction(QMenu& menu)
{
    QAction* action = menu.addAction(QStringLiteral("打开记录…"), this, &SessionPage::openRecordings);
    action->setObjectName(QStringLiteral("openRecordings"));
    action->setToolTip(QStringLiteral("查看、搜索这个连接记录到文件的数据"));
}

RecordingBrowser* SessionPage::recordingBrowser() const
{
    return m_recordings.data();
}

void SessionPage::openRecordings()
{
    // One browser per page: an open one is refreshed and brought to the front instead of a second
    // being made.
    if (m_recordings) {
        m_recordings->refresh();
        m_recordings->show();
        m_recordings->raise();
        m_recordings->activateWindow();
        return;
    }
    const Channel* live = channel();
    const Engine* engine = host() ? host()->engine() : (live ? live->engine() : nullptr);
    if (!engine)
        return;
    // A connection's recordings are found by what it is, which outlasts its
    // channel and a restart.
    const QString key = live ? live->config().key() : config().key();
    // Parented to the window and deleted on close; opening again after that builds a new one.
    auto* browser = new RecordingBrowser(engine->recordingSettings().resolvedFolder(), key, title(), window());
    browser->setAttribute(Qt::WA_DeleteOnClose);
    if (host())
        browser->setAppearance(host()->look().theme, host()->look().dataFont);
    m_recordings = browser;
    browser->show();
}

void SessionPage::openFileTransfer()
{
    Channel* live = channel();
    // Needs an open serial port and no transfer already running; repeat sending is stopped so it
    // cannot mix with the transfer.
    if (!live || !live->serialPortOpen() || live->transferActive())
        return;
    m_sender->stopRepeat();
    auto* dialog = new FileTransferDialog(live, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // When the transfer starts, the page stops repeating and ticks at once so its controls show
    // the transfer state.
    connect(dialog, &FileTransferDialog::starting, this, &SessionPage::transferStarting);
    dialog->show();
}

void SessionPage::transferStarting()
{
    m_sender->stopRepeat();
    tick({});
}

void SessionPage::templateMenu()
{
    if (!host())
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("templateMenu"));
    PacketTemplates::fillMenu(menu, *this);
    menu.exec(QCursor::pos());
}

// --- Frame scripts -----------------------------------------------------------

bool SessionPage::supportsScript() const
{
    return kindTraits().runsScripts;
}

void SessionPage::applyScript(const PageScript& script)
{
    if (!supportsScript())
        throw ScriptError(0, scriptKindRefusal());
    // Compiling or configuring throws before m_script changes, so a rejected script leaves the
    // page's script and any kept refusal as they were.
    if (Channel* live = channel())
        live->configureScript(script.code, script.enabled);
    else if (script.enabled)
        FrameScriptProgram::compile(script.code);
    m_script = script;
    m_refusedScript.reset();
    if (host()) {
        host()->saveSettings();
        host()->updateStatus();
    }
    refreshScriptResults();
}

void SessionPage::takeScript(const PageScript& script)
{
    // Adopts the script as it is, with no compiling and no channel change.
    m_script = script;
    m_refusedScript.reset();
    refreshScriptResults();
}

void SessionPage::restoreScript(const std::optional<PageScript>& stored)
{
    if (!supportsScript()) {
        m_script.enabled = false;
        return;
    }
    // With nothing stored the page keeps its current script.
    if (!stored)
        return;
    m_script = *stored;
    m_refusedScript.reset();
    // A refused script stays in the page as the user wrote it.
    try {
        if (Channel* live = channel())
            live->configureScript(m_script.code, m_script.enabled);
        else if (m_script.enabled)
            FrameScriptProgram::compile(m_script.code);
    } catch (const ScriptError& error) {
        keepRefusedScript(error.display());
    } catch (const std::exception& error) {
        keepRefusedScript(errorText(error));
    }
}

bool SessionPage::followsChannelScript() const
{
    const Channel* live = channel();
    // The page follows the channel unless a refusal is kept and the channel still has the code and
    // enabled flag noted with it. For example, if the refusal noted code X disabled and the
    // channel is later given code Y, the page follows Y again.
    return live
           && (!m_refusedScript || live->scriptCode() != m_refusedScript->channelCode
               || live->scriptEnabled() != m_refusedScript->channelEnabled);
}

void SessionPage::keepRefusedScript(const QString& error)
{
    // The page's own script is turned off; the channel's code and flag are noted after holding, so
    // tickStates can tell when something else changes them.
    m_script.enabled = false;
    RefusedScript refused{error, QString(), false};
    if (Channel* live = channel()) {
        // A channel running another script keeps it; the page does not stop
        // it. Otherwise the channel holds the page's text, and agents reading
        // its script read the compile error the page shows with it.
        live->holdRefusedScript(m_script.code, error);
        refused.channelCode = live->scriptCode();
        refused.channelEnabled = live->scriptEnabled();
    }
    m_refusedScript = refused;
    showError(error);
}

void SessionPage::openScriptEditor(bool nonModal)
{
    showScriptEditor(this, nonModal);
}

void SessionPage::refreshScriptResults()
{
    ScriptResultsPanel::Context context;
    context.channel = channel();
    context.supported = supportsScript();
    context.pageEnabled = m_script.enabled;
    context.pageError = m_refusedScript ? m_refusedScript->error : QString();
    context.paused = m_toolbar->paused();
    context.follow = m_toolbar->following();
    m_results->refresh(context);
}

void SessionPage::clearScriptResults()
{
    Channel* live = channel();
    // The journal's last sequence number becomes the clear point, 0 without any engine; results up
    // to it stay hidden.
    const qint64 latest = host() && host()->engine() ? host()->engine()->journal().lastSeq()
                                                     : (live ? live->engine()->journal().lastSeq() : 0);
    m_results->clear(live, latest);
}

void SessionPage::resizeScriptResults()
{
    m_results->resizePanel();
}

// --- Export, clipboard, zoom ---------------------------------------------------

void SessionPage::exportLog()
{
    if (!channel())
        return;
    QFileDialog dialog(this, QStringLiteral("导出连接日志"), QString(), QStringLiteral("JSON Lines (*.jsonl)"));
    dialog.setObjectName(QStringLiteral("logExportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(QStringLiteral("serial-log.jsonl"));
    // exec runs a nested event loop in which the page may be deleted; the QPointer is checked
    // before anything else is used.
    const QPointer<SessionPage> guarded(this);
    if (dialog.exec() != QDialog::Accepted || !guarded || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // The channel is read again after the dialog, since it may have closed or changed while the
    // dialog was open.
    Channel* live = channel();
    if (path.isEmpty() || !live)
        return;
    if (const QString problem = LogExport::write(live->engine()->journal(), live->id(), path); !problem.isEmpty())
        showError(problem);
}

void SessionPage::clipboardMenu()
{
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalClipboardMenu"));
    const QPointer<SessionPage> guarded(this);
    // The callback holds only a QPointer, so a choice made after the page is gone saves nothing.
    PageAppearance::fillClipboardMenu(menu, m_receive->terminal(), [guarded]() {
        if (guarded && guarded->host())
            guarded->host()->saveSettings();
    });
    menu.exec(m_toolbar->clipboardMenuPlace());
}

} // namespace vn
