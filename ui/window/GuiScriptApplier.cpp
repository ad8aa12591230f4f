#include "ui/window/GuiScriptApplier.h"

#include "core/Channel.h"
#include "core/Fail.h"
#include "ui/pages/SessionPage.h"
#include "ui/script/ScriptEditor.h"
#include "ui/window/McpBridge.h"
#include "ui/window/Window.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTreeWidget>

#include <functional>

namespace vn {

namespace {

// The page's open script editor; a closed one waits hidden for its deletion
// and no longer counts.
QDialog* openEditor(const SessionPage* page)
{
    QDialog* editor = page->scriptEditor();
    return editor && editor->isVisible() ? editor : nullptr;
}

template <typename T>
T* editorPart(QDialog* editor, const char* name)
{
    return editor->findChild<T*>(QLatin1String(name));
}

// The session pages of the channel in every window.
void forEachPage(Window* root, Channel* channel, const std::function<void(SessionPage*)>& visit)
{
    for (const QPointer<Window>& window : std::as_const(root->windows())) {
        if (!window)
            continue;
        for (Pane* page : std::as_const(window->pages())) {
            SessionPage* session = page ? page->asSession() : nullptr;
            if (session && session->channel() == channel)
                visit(session);
        }
    }
}

bool hasUnsavedWork(QDialog* editor, const SessionPage* page, const Channel* channel)
{
    if (const auto* code = editorPart<QPlainTextEdit>(editor, "scriptCode"); code && code->toPlainText() != channel->scriptCode())
        return true;
    if (const auto* box = editorPart<QCheckBox>(editor, "scriptEnabled"); box && box->isChecked() != channel->scriptEnabled())
        return true;
    const auto* hex = editorPart<QPlainTextEdit>(editor, "scriptTestHex");
    return hex && hex->toPlainText() != page->script().testHex;
}

void refuseWhileEditing(Window* root, Channel* channel)
{
    forEachPage(root, channel, [channel](SessionPage* page) {
        QDialog* editor = openEditor(page);
        if (!editor)
            return;
        if (hasUnsavedWork(editor, page, channel))
            fail(QStringLiteral("GUI 脚本编辑器有未保存内容，请先保存或关闭编辑器"));
        if (const auto* test = editorPart<QAbstractButton>(editor, "testScript"); test && !test->isEnabled())
            fail(QStringLiteral("GUI 正在试解析，请等待完成后再应用脚本"));
    });
}

void showInEditor(QDialog* editor, const QString& code, bool enabled, const std::optional<QString>& sample)
{
    if (auto* text = editorPart<QPlainTextEdit>(editor, "scriptCode"))
        text->setPlainText(code);
    if (sample) {
        if (auto* hex = editorPart<QPlainTextEdit>(editor, "scriptTestHex"))
            hex->setPlainText(*sample);
    }
    if (auto* box = editorPart<QCheckBox>(editor, "scriptEnabled"))
        box->setChecked(enabled);
    if (auto* results = editorPart<QTreeWidget>(editor, "scriptTestResults"))
        results->clear();
    if (auto* status = editorPart<QLabel>(editor, "scriptEditorStatus"))
        status->setText(enabled ? QStringLiteral("AI 已同步并启用脚本 · 从新收到的数据开始解析")
                                : QStringLiteral("AI 已同步并停用脚本"));
}

// What an agent applied to a page whose editor opens later: building the
// editor, then showing it, each take a turn of their own, since together they
// cost more than a turn should and the agent's answer need not wait for them.
// A child of the page, so a page closed first takes it and what it built
// along; a later call before the editor shows updates it, and the one editor
// shows the latest script.
class PendingEditor : public QObject {
    Q_OBJECT
public:
    explicit PendingEditor(SessionPage* page) : QObject(page) {}
    ~PendingEditor() override
    {
        if (built && !built->isVisible())
            built->deleteLater();
    }

    QString code;
    bool enabled = false;
    std::optional<QString> sample;

    void build()
    {
        SessionPage* page = stillShown();
        if (page && !openEditor(page))
            built = buildScriptEditor(page, true);
        if (built)
            QMetaObject::invokeMethod(this, &PendingEditor::show, Qt::QueuedConnection);
        else
            finish();
    }

private:
    void show()
    {
        SessionPage* page = stillShown();
        finish();
        // An editor the user opened meanwhile stays; this one goes with us.
        if (!page || openEditor(page))
            return;
        if (ScriptEditor* editor = showScriptEditor(page, true, built))
            showInEditor(editor, code, enabled, sample);
    }

    // The page, unless closed meanwhile (its deletion may still be queued).
    SessionPage* stillShown() const
    {
        auto* page = qobject_cast<SessionPage*>(parent());
        const Window* window = windowOf(page);
        return window && window->pages().contains(page) ? page : nullptr;
    }

    // Off the page, so a call arriving from now on finds the editor open
    // rather than this.
    void finish()
    {
        setParent(nullptr);
        deleteLater();
    }

    QPointer<ScriptEditor> built;
};

void openEditorLater(SessionPage* page, const QString& code, bool enabled, const std::optional<QString>& sample)
{
    auto* pending = page->findChild<PendingEditor*>(QString(), Qt::FindDirectChildrenOnly);
    if (!pending) {
        pending = new PendingEditor(page);
        QMetaObject::invokeMethod(pending, &PendingEditor::build, Qt::QueuedConnection);
    }
    pending->code = code;
    pending->enabled = enabled;
    if (sample)
        pending->sample = sample;
}

} // namespace

QString guiSampleText(Window* root, Channel* channel)
{
    if (!root)
        return QString();
    root->mcpBridge()->openHeldPages();
    const SessionPage* page = root->findPane(channel);
    return page ? page->script().testHex : QString();
}

void applyGuiScript(Window* root, Channel* channel, const QString& code, bool enabled,
                    const std::optional<QString>& sample)
{
    if (!root)
        fail(QStringLiteral("GUI 窗口已关闭"));
    root->mcpBridge()->openHeldPages();
    SessionPage* page = root->findPane(channel);
    if (!page)
        fail(QStringLiteral("没有找到该串口的收发页面"));
    refuseWhileEditing(root, channel);

    // The page shown takes the script, trial text and all, as its editor
    // would save it; every session page of the channel then holds the same.
    const PageScript script{code, sample.value_or(page->script().testHex), enabled};
    page->applyScript(script);
    root->showPane(page);
    if (!openEditor(page))
        openEditorLater(page, code, enabled, sample);

    forEachPage(root, channel, [&](SessionPage* each) {
        each->takeScript({code, sample.value_or(each->script().testHex), enabled});
        if (QDialog* editor = openEditor(each))
            showInEditor(editor, code, enabled, sample);
    });
    root->saveSettings();
}

} // namespace vn

#include "GuiScriptApplier.moc"
