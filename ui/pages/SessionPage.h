#pragma once

#include "ui/pages/PageScript.h"
#include "ui/pages/Pane.h"
#include "ui/views/SearchView.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>

#include <optional>

class QMenu;
class QSplitter;

namespace vn {

class FilterBox;
class LogView;
class PlaybackBar;
class ReceiveArea;
class RecordingBrowser;
class ScriptResultsPanel;
class SendBar;
class SessionToolbar;
class TerminalView;

// The live view of one connection: toolbar, colour log and terminal over the
// receive background, frame-script results and the sender, and for a
// recording played back its controls. Its collaborators (ReceiveArea,
// SessionToolbar, PlaybackBar, SendBar, ScriptResultsPanel, PageSettings,
// PageAppearance, PacketTemplates, LogExport) each keep one concern; what the
// page itself holds (its terminal mode, its frame script, the port its
// sidebar showed) others change through the methods here. An agent may
// search its log (SearchView) while the log is shown.
class SessionPage : public Pane, public SearchView {
    Q_OBJECT
public:
    SessionPage(PageHost* host, QWidget* parent);
    ~SessionPage() override;

    FilterBox* filterBox() const;
    LogView* logView() const;
    TerminalView* terminalView() const;
    ReceiveArea* receiveArea() const { return m_receive; }
    SessionToolbar* toolbar() const { return m_toolbar; }
    SendBar* sendBar() const { return m_sender; }
    ScriptResultsPanel* scriptResults() const { return m_results; }
    // The controls of a recording played back; hidden on a page of any other
    // kind.
    PlaybackBar* playbackBar() const { return m_playback; }
    QSplitter* outerSplitter() const { return m_outer; }
    QSplitter* receiveSplitter() const { return m_receiveSplitter; }

    void setChannel(Channel* channel) override;
    // In front (or whole): the toolbar, the send bar and the script mirrored
    // brought in line with the channel, the script results refreshed, then a
    // read of the channel. Behind others: the states, then a read within the
    // share. Read only: the read alone.
    bool tick(const PageTick& how) override;
    void applyAppearance() override;
    void addSearchViews(QList<SearchView*>& views, const Channel* channel) override;

    QString searchId() const override { return id(); }
    QString searchKind() const override { return QStringLiteral("log"); }
    QString searchTitle() const override { return title(); }
    FilterBox* searchFilter() const override { return filterBox(); }
    const LogView* searchedLog() const override { return logView(); }
    // The log and the terminal take every event of the channel; the script
    // results and the send bar wait for the page's own tick, a hidden page's
    // until it comes to the front.
    void catchUpForSearch() override;

    // The receive area shows the terminal; the user's last choice on a
    // connection that is not SSH (which always shows it).
    bool terminalShown() const { return m_terminal; }
    bool terminalPreferred() const { return m_terminalPreference; }
    void setTerminal(bool on);
    // The receive area's and the sender's heights, as the sender last showed.
    const QList<int>& senderSizes() const { return m_senderSizes; }
    // Stored settings: the sizes to come back to, if any, and the terminal
    // as stored; an SSH connection always shows the terminal, another kind
    // shows it as stored only while its channel lives.
    void restoreMode(const std::optional<QList<int>>& senderSizes, bool terminalMode);

    // The port-list entry last shown for the page's port, and what the user
    // last typed into the sidebar's port box for this page.
    const QJsonObject& savedPort() const { return m_savedPort; }
    void rememberPort(const QJsonObject& port) { m_savedPort = port; }
    const QString& typedPort() const { return m_typedPort; }
    void setTypedPort(const QString& port) { m_typedPort = port; }

    void replay();
    void clearView();
    void exportLog();
    void clipboardMenu();
    void templateMenu();
    void sendCurrent();
    void refreshScriptResults();
    void clearScriptResults();
    void resizeScriptResults();
    // The file-transfer button: stops repeating and opens the transfer dialog.
    void openFileTransfer();
    // "打开记录…" (the recording switch's menu, the log's): the connection's
    // recordings on disk in a window of their own (raised and looked at
    // again when it is open already).
    void openRecordings();
    RecordingBrowser* recordingBrowser() const;
    // A file transfer begins on the page's channel.
    void transferStarting();

    // The page's "记录到文件" switch: its channel records to disk while it is
    // on (and while any other page of the channel wants it). A new page
    // takes the workspace's default for new pages. Turning it on with
    // `check` checks the folder and the file name first, and is refused with
    // the cause (returned; empty when taken).
    bool recordsToFile() const { return m_recordToFile; }
    QString setRecordsToFile(bool on, bool check = true);

    // Frame scripts (serial session pages only). The page's own script; it
    // mirrors the channel's while it follows it (followsChannelScript()).
    const PageScript& script() const { return m_script; }
    bool supportsScript() const;
    // Runs `script` on the channel (or only compiles it, unbound) and holds
    // it. Throws ScriptError for a page that is not serial or a script that
    // does not compile; the page keeps its former script then.
    void applyScript(const PageScript& script);
    // Holds `script` as applied elsewhere (through another page of the same
    // channel); a script the page refused is forgotten.
    void takeScript(const PageScript& script);
    // The stored script, if the settings held one: run, or kept disabled with
    // its error shown when the channel refuses it. A page that is not serial
    // runs none.
    void restoreScript(const std::optional<PageScript>& stored);
    // The page shows its live channel's script: it has one, and the page holds
    // no refused script of its own or the channel's has changed since.
    bool followsChannelScript() const;
    // The page's single open script editor.
    QDialog* scriptEditor() const { return m_scriptEditor.data(); }
    void setScriptEditor(QDialog* editor) { m_scriptEditor = editor; }
    // Opens (or raises) the page's script editor; serial session pages only.
    void openScriptEditor(bool nonModal);

private:
    void build();
    void connectToolbar();
    // What every tick brings in line with the channel (buttons, modes, the
    // script mirrored); returns the live channel, null when none.
    Channel* tickStates();
    // A server's clients as the send bar's targets.
    void showTargets(Channel* live);
    void encodingChanged();
    // The channel hears what the page wants of its recording, and how the
    // page names and reads it.
    void tellRecording(Channel* bound);
    // The switch and its tip: the file written, a pause.
    void showRecording();
    void addRecordingsAction(QMenu& menu);
    // A recording played back is read as it was recorded: its encoding and
    // whether its page showed HEX, once each time its parts are found.
    void takeRecordedLook();
    QString terminalEncoding() const;
    void sendTerminalBytes(const QByteArray& bytes);
    // Keeps the page's own script text, disabled, after `error` refused it,
    // and shows the error. A bound channel that runs no script carries the
    // text too, so an agent reading the script sees what the user wrote.
    void keepRefusedScript(const QString& error);
    // The script as a channel now bound finds it.
    void bindScript(Channel* bound);

    // What the tick last made of the toolbar and the send bar: thirty idle
    // pages set the same states 25 times a second, and each setter walks
    // Qt's widget attributes although nothing changes.
    struct ControlStates {
        bool send = false;
        bool repeat = false;
        bool terminalMode = false;
        bool fileTransferShown = false;
        bool fileTransfer = false;
        bool exportLog = false;
        bool target = false;
        bool playback = false;
        bool recordable = true;
        bool operator==(const ControlStates&) const = default;
    };
    void showControlStates(const ControlStates& states);

    // A stored script the page kept although the channel refused it (it does
    // not compile): the error, and the channel's script as it stood then. The
    // page takes the channel's script again only once that changes.
    struct RefusedScript {
        QString error;
        QString channelCode;
        bool channelEnabled = false;
    };

    ReceiveArea* m_receive = nullptr;
    SessionToolbar* m_toolbar = nullptr;
    PlaybackBar* m_playback = nullptr;
    SendBar* m_sender = nullptr;
    ScriptResultsPanel* m_results = nullptr;
    QSplitter* m_outer = nullptr;
    QSplitter* m_receiveSplitter = nullptr;
    // The send bar's encoding as last chosen: every page asks for it on every
    // tick, and a combo box's current text is a look-up through its model.
    QString m_encoding = QStringLiteral("utf-8");
    std::optional<ControlStates> m_controlStates;

    bool m_terminal = false;
    bool m_terminalPreference = false;
    bool m_recordToFile = false;
    QMetaObject::Connection m_recordingShown;
    QPointer<RecordingBrowser> m_recordings;
    QString m_recordedLookOf; // the part whose look the page took last
    QList<int> m_senderSizes{600, 176};
    QJsonObject m_savedPort;
    QString m_typedPort;
    PageScript m_script;
    std::optional<RefusedScript> m_refusedScript;
    QPointer<QDialog> m_scriptEditor;
};

} // namespace vn
