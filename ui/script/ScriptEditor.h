#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>

class QCheckBox;
class QHBoxLayout;
class QJsonArray;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace vn {

class CodeEdit;
class FrameScriptProcessor;
class SessionPage;

// The frame-script editor of one serial session page: the code with its
// colouring, a syntax check, a trial parse of HEX sample lines on a private
// worker, the language reference, and "保存并关闭", which applies the script
// to the page's live channel. The agent bridge drives it by object name
// ("scriptCode", "scriptTestHex", "scriptEnabled", "testScript",
// "scriptTestResults", "scriptEditorStatus").
class ScriptEditor : public QDialog {
    Q_OBJECT
public:
    ScriptEditor(SessionPage* page, bool nonModal);
    ~ScriptEditor() override;

    SessionPage* page() const;

    // Compiles the code and runs it over the HEX lines, one line a chunk.
    void testInput();
    // Shows the message and marks its line (taken from the message when 0).
    void showFailure(const QString& message, int line);

private:
    QHBoxLayout* buildToolRow();
    void buildCodeEdit(SessionPage* page);
    QTabWidget* buildTrialAndReferenceTabs(SessionPage* page);
    QHBoxLayout* buildBottomRow(SessionPage* page);
    void followProcessorAndPage(SessionPage* page);

    void loadExample();
    void importScript();
    void exportScript();
    void checkSyntax();
    void save();
    void addRows(const QJsonArray& frames);
    void batchFinished(int bufferedBytes);
    void trialFailed(const QString& message);
    // The runtime stops a script that fails (step limit, run-time error):
    // the box follows the channel then, unless the user has set it.
    void followChannel();

    QPointer<SessionPage> pane;
    CodeEdit* code = nullptr;
    QPlainTextEdit* testHex = nullptr;
    QTreeWidget* results = nullptr;
    QLabel* status = nullptr;
    QCheckBox* enabled = nullptr;
    QPushButton* testButton = nullptr;
    FrameScriptProcessor* processor = nullptr;
    int pendingBatches = 0;
    int frameRows = 0;
    bool channelEnabled = false;   // the channel's script state last seen
    bool userChoseEnabled = false; // the user set the box against the channel's state
};

// The page's open script editor, or null.
ScriptEditor* findScriptEditor(const SessionPage* page);

// Raises the page's editor, or opens a new one (window-modal unless nonModal),
// `built` if given. Returns null and does nothing for a page whose script does
// not run: a control page or a session that is not serial.
ScriptEditor* showScriptEditor(SessionPage* page, bool nonModal, ScriptEditor* built = nullptr);

// A new editor of the page, hidden, for showScriptEditor to open in a later
// turn: building the editor and showing it each take a good part of a turn
// of the event loop. Null where showScriptEditor opens none.
ScriptEditor* buildScriptEditor(SessionPage* page, bool nonModal);

} // namespace vn
