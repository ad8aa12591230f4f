/*
 * Dialog for editing, checking and trying a page's frame-parsing script before applying it. The
 * constructor builds the tool row, code editor, trial and reference tabs and bottom row, then
 * wires the private processor and engine signals once every widget exists. A trial compiles the
 * code and submits each HEX line as its own chunk, counting finished batches down before
 * re-enabling its button. Failures from the compiler, the processor or applyScript go through
 * showFailure, which also marks the offending line. The free functions keep at most one visible
 * editor per page, registered on the page.
 */
#include "ui/script/ScriptEditor.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/script/FrameScriptProcessor.h"
#include "core/script/FrameScriptProgram.h"
#include "core/script/ScriptError.h"
#include "platform/WholeFile.h"
#include "ui/kit/Factories.h"
#include "ui/kit/Look.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"
#include "ui/kit/Splitter.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/SessionPage.h"
#include "ui/script/CodeColors.h"
#include "ui/script/CodeEdit.h"
#include "ui/script/ScriptReference.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vn {

namespace {

// Trial limits per run: at most 64 HEX lines and 64 KiB of encoded bytes in total.
constexpr int MaxTrialLines = 64;
constexpr qint64 MaxTrialBytes = 65536;
// Imported script files above 64 KiB are refused.
constexpr qint64 MaxScriptFile = 65536;
// Result rows stop at this count for a run, and frameRows, which the finish message reports, stops
// with them.
constexpr int MaxTrialRows = 4096;

QPushButton* plainButton(const QString& text, const QString& objectName)
{
    QPushButton* button = vn::button(text, objectName);
    // With both flags cleared, Enter pressed elsewhere in the dialog does not click these buttons
    // through QDialog's default-button handling.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

} // namespace

ScriptEditor::ScriptEditor(SessionPage* page, bool nonModal)
    : QDialog(page ? page->window() : nullptr), pane(page), processor(new FrameScriptProcessor(this))
{
    setWindowTitle(QStringLiteral("自定义帧解析"));
    // Window modality blocks only the page's window, which is the dialog's parent; the processor
    // is a child of the dialog and is deleted with it.
    setWindowModality(nonModal ? Qt::NonModal : Qt::WindowModal);
    // Closing schedules deletion; findScriptEditor stops counting the dialog as soon as it is
    // hidden.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    setSizeGripEnabled(true);
    resize(1080, 760);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    layout->setSpacing(12);
    // The form goes straight into its scrolling place: built in the dialog and
    // moved there after, it was styled twice over, the code re-coloured each time.
    QVBoxLayout* form = scrollingDialogContent(layout);
    form->addWidget(withRole(label(QStringLiteral("自定义帧解析"), QStringLiteral("section")), Role::SectionTitle));
    form->addLayout(buildToolRow());
    // Creates code, which the splitter below takes; the tab builder likewise creates testHex,
    // results and testButton.
    buildCodeEdit(page);
    QTabWidget* tabs = buildTrialAndReferenceTabs(page);

    auto* splitter = new Splitter(Qt::Horizontal);
    splitter->addWidget(code);
    splitter->addWidget(tabs);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setSizes({620, 400});
    form->addWidget(splitter, 1);

    // Errors quote the script and the system (file names) and are shown as written.
    status = plainLabel(QStringLiteral("固定 main(data, length) 入口 · 应用后从新收到的数据开始"),
                        QStringLiteral("scriptEditorStatus"));
    status->setWordWrap(true);
    status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(status);

    layout->addLayout(buildBottomRow(page));
    setMinimumSize(560, 440);
    // Wired last because the connected slots use status and enabled, which exist only from here
    // on.
    followProcessorAndPage(page);
}

QHBoxLayout* ScriptEditor::buildToolRow()
{
    auto* tools = horizontal(nullptr);
    QPushButton* example = withRole(plainButton(QStringLiteral("载入示例"), QStringLiteral("outline")), Role::OutlineButton);
    QPushButton* importButton = withRole(plainButton(QStringLiteral("导入脚本"), QStringLiteral("outline")), Role::OutlineButton);
    QPushButton* exportButton = withRole(plainButton(QStringLiteral("导出脚本"), QStringLiteral("outline")), Role::OutlineButton);
    QPushButton* check = withRole(plainButton(QStringLiteral("语法检查"), QStringLiteral("outline")), Role::OutlineButton);
    check->setObjectName(QStringLiteral("checkScript"));
    tools->addWidget(example);
    tools->addWidget(importButton);
    tools->addWidget(exportButton);
    tools->addStretch();
    tools->addWidget(check);
    connect(example, &QPushButton::clicked, this, &ScriptEditor::loadExample);
    connect(importButton, &QPushButton::clicked, this, &ScriptEditor::importScript);
    connect(exportButton, &QPushButton::clicked, this, &ScriptEditor::exportScript);
    connect(check, &QPushButton::clicked, this, &ScriptEditor::checkSyntax);
    return tools;
}

void ScriptEditor::buildCodeEdit(SessionPage* page)
{
    code = new CodeEdit(nullptr);
    code->setObjectName(QStringLiteral("scriptCode"));
    // Without a page host the editor keeps its default font.
    if (page && page->host()) {
        const QFont font = page->host()->look().dataFont;
        code->setFont(font);
    }
    code->setLineWrapMode(QPlainTextEdit::NoWrap);
    code->setPlainText(page ? page->script().code : QString());
    code->setHighlighter(new CodeColors(code->document(), code));
    // Any edit drops the failure mark set by showFailure, as the marked line may no longer be the
    // one in error.
    connect(code, &QPlainTextEdit::textChanged, this, [this] { code->setExtraSelections({}); });
}

QTabWidget* ScriptEditor::buildTrialAndReferenceTabs(SessionPage* page)
{
    auto* trial = new QWidget;
    auto* trialLayout = new QVBoxLayout(trial);
    trialLayout->setContentsMargins(8, 10, 8, 8);
    auto* hint = new QLabel(QStringLiteral("每行 HEX 模拟一次接收，可测试半帧、多帧和噪声。"));
    hint->setWordWrap(true);
    trialLayout->addWidget(hint);
    testHex = new QPlainTextEdit;
    testHex->setObjectName(QStringLiteral("scriptTestHex"));
    testHex->setPlainText(page ? page->script().testHex : QString());
    testHex->setMaximumHeight(140);
    trialLayout->addWidget(testHex);
    testButton = withRole(plainButton(QStringLiteral("试解析"), QStringLiteral("outline")), Role::OutlineButton);
    testButton->setObjectName(QStringLiteral("testScript"));
    trialLayout->addWidget(testButton);
    connect(testButton, &QPushButton::clicked, this, &ScriptEditor::testInput);
    results = new QTreeWidget;
    results->setObjectName(QStringLiteral("scriptTestResults"));
    results->setRootIsDecorated(false);
    results->setHeaderLabels({QStringLiteral("帧"), QStringLiteral("字段值")});
    results->setColumnWidth(0, 45);
    results->header()->setStretchLastSection(true);
    trialLayout->addWidget(results, 1);

    // The reference is filled when first looked at: laid out in the hidden
    // tab at every resize, it cost each opening of the editor for nothing.
    auto* reference = new QTextBrowser;
    reference->setObjectName(QStringLiteral("scriptReference"));

    auto* tabs = new QTabWidget;
    tabs->addTab(trial, QStringLiteral("试解析"));
    const int referenceTab = tabs->addTab(reference, QStringLiteral("函数说明"));
    // Fills the browser only the first time its tab becomes current; a non-empty document means it
    // was already filled. referenceTab is the index returned by addTab, captured by value.
    connect(tabs, &QTabWidget::currentChanged, reference, [reference, referenceTab](int index) {
        if (index == referenceTab && reference->document()->isEmpty())
            reference->setHtml(scriptReferenceHtml());
    });
    return tabs;
}

QHBoxLayout* ScriptEditor::buildBottomRow(SessionPage* page)
{
    auto* bottom = horizontal(nullptr);
    enabled = new QCheckBox(QStringLiteral("应用后启用脚本"));
    enabled->setObjectName(QStringLiteral("scriptEnabled"));
    if (page)
        enabled->setChecked(page->followsChannelScript() ? page->channel()->scriptEnabled() : page->script().enabled);
    // channelEnabled starts equal to the box, so followChannel reports nothing until the channel's
    // state actually changes.
    channelEnabled = enabled->isChecked();
    QPushButton* cancel = withRole(plainButton(QStringLiteral("取消"), QStringLiteral("outline")), Role::OutlineButton);
    QPushButton* saveButton = withRole(plainButton(QStringLiteral("保存并关闭"), QStringLiteral("primary")), Role::PrimaryButton);
    saveButton->setProperty("action", QStringLiteral("applyScript"));
    bottom->addWidget(enabled);
    bottom->addStretch();
    bottom->addWidget(cancel);
    bottom->addWidget(saveButton);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &ScriptEditor::save);
    connect(enabled, &QCheckBox::clicked, this, [this] {
        const Channel* live = pane ? pane->channel() : nullptr;
        // True when the click leaves the box differing from the channel, or when there is no
        // channel to compare against. For example, with the channel on, unchecking gives true and
        // checking again gives false.
        userChoseEnabled = !live || enabled->isChecked() != live->scriptEnabled();
    });
    return bottom;
}

void ScriptEditor::followProcessorAndPage(SessionPage* page)
{
    connect(processor, &FrameScriptProcessor::samplesReady, this,
            [this](const QString&, const QJsonArray& frames, qint64) { addRows(frames); });
    connect(processor, &FrameScriptProcessor::batchFinished, this, &ScriptEditor::batchFinished);
    connect(processor, &FrameScriptProcessor::failed, this, &ScriptEditor::trialFailed);
    if (page)
        connect(page, &QObject::destroyed, this, &QDialog::reject);
    if (page && page->host() && page->host()->engine())
        connect(page->host()->engine(), &Engine::channelsChanged, this, &ScriptEditor::followChannel);
}

void ScriptEditor::followChannel()
{
    const Channel* live = pane ? pane->channel() : nullptr;
    if (!live)
        return;
    // A box the user has not set shows the channel's state; one the user set
    // keeps the user's choice, which "保存并关闭" applies, until the channel
    // comes to it.
    if (!userChoseEnabled)
        enabled->setChecked(live->scriptEnabled());
    else if (enabled->isChecked() == live->scriptEnabled())
        userChoseEnabled = false;
    // Only a change in the channel's state goes further, so the status message below is written
    // once per transition rather than on every channelsChanged.
    if (live->scriptEnabled() == channelEnabled)
        return;
    channelEnabled = live->scriptEnabled();
    // A stop that recorded an error gets its reason appended to the status as written.
    if (!live->scriptEnabled() && !live->scriptError().isEmpty())
        status->setText(QStringLiteral("脚本解析已停用：") + live->scriptError());
}

ScriptEditor::~ScriptEditor() = default;

SessionPage* ScriptEditor::page() const
{
    return pane;
}

void ScriptEditor::loadExample()
{
    QTextCursor cursor = code->textCursor();
    // Replacing through a cursor keeps the change as one step in the editor's undo history.
    cursor.select(QTextCursor::Document);
    cursor.insertText(FrameScriptProgram::example());
    code->setTextCursor(cursor);
    // Sample lines for the example script, each line simulating one receive.
    testHex->setPlainText(QStringLiteral("AA 55 C4\n09 E4 0C BC 0D\nAA 55 C4 09 E4 0C BC 0D"));
}

void ScriptEditor::importScript()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("导入解析脚本"), QString(),
                                                      QStringLiteral("解析脚本 (*.c *.txt);;全部文件 (*)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    QByteArray bytes;
    // Read one byte past the limit rather than trusting the size: a file may
    // still be growing, and a device node reports no size at all.
    if (file.open(QIODevice::ReadOnly))
        bytes = file.read(MaxScriptFile + 1);
    // Covers both an open failure and a file past the limit; an empty file is accepted and empties
    // the editor.
    if (!file.isOpen() || bytes.size() > MaxScriptFile) {
        status->setText(QStringLiteral("无法读取脚本，文件应小于 64 KiB。"));
        return;
    }
    QTextCursor cursor = code->textCursor();
    cursor.select(QTextCursor::Document);
    // Bytes are read as UTF-8 and replace the whole script in one undoable step.
    cursor.insertText(QString::fromUtf8(bytes));
    code->setTextCursor(cursor);
}

void ScriptEditor::exportScript()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("导出解析脚本"),
                                                      QStringLiteral("frame-parser.c"),
                                                      QStringLiteral("解析脚本 (*.c);;文本文件 (*.txt)"));
    if (path.isEmpty())
        return;
    // saveWhole returns an error text, empty on success.
    if (const QString failure = saveWhole(path, code->toPlainText().toUtf8()); !failure.isEmpty())
        status->setText(failure);
    else
        status->setText(QStringLiteral("脚本已导出"));
}

void ScriptEditor::checkSyntax()
{
    try {
        // Only whether compile throws matters here; the compiled program is discarded.
        FrameScriptProgram::compile(code->toPlainText());
        status->setText(QStringLiteral("语法检查通过，可使用右侧 HEX 样本验证解析逻辑。"));
    } catch (const ScriptError& error) {
        showFailure(error.display(), error.line);
    }
}

void ScriptEditor::testInput()
{
    std::shared_ptr<const FrameScriptProgram> program;
    try {
        // Compiles before touching the sample list, so a syntax error leaves the previous results
        // in place.
        program = FrameScriptProgram::compile(code->toPlainText());
    } catch (const ScriptError& error) {
        showFailure(error.display(), error.line);
        return;
    }
    try {
        static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
        // Runs of CR and LF split the text and empty parts are skipped, so blank lines and CRLF
        // endings add no chunks.
        const QStringList parts = testHex->toPlainText().split(lineBreaks, Qt::SkipEmptyParts);
        QList<QByteArray> chunks;
        qint64 total = 0;
        for (const QString& part : parts) {
            chunks.append(Engine::encode(part, true, QStringLiteral("utf-8"), LineEnding::None));
            total += chunks.last().size();
        }
        // Checked after encoding, so the byte limit applies to encoded bytes rather than to the
        // typed hex text.
        if (chunks.isEmpty() || chunks.size() > MaxTrialLines || total > MaxTrialBytes) {
            status->setText(QStringLiteral("请输入 1..64 行 HEX，总计不超过 64 KiB。"));
            return;
        }
        processor->configure(program);
        results->clear();
        frameRows = 0;
        // One batchFinished is awaited per submitted chunk; the button stays disabled until the
        // last one arrives or the trial fails.
        pendingBatches = int(chunks.size());
        testButton->setEnabled(false);
        status->setText(QStringLiteral("正在试解析…"));
        // Each line is submitted separately, like one receive, so a frame split across lines
        // exercises the processor's buffering.
        for (const QByteArray& chunk : chunks)
            processor->submit(chunk, QString(), 0);
    } catch (const std::exception& error) {
        status->setText(QString::fromUtf8(error.what()));
    }
}

void ScriptEditor::addRows(const QJsonArray& frames)
{
    for (const QJsonValue& frame : frames) {
        // Stops at MaxTrialRows for the run; later frames get no row.
        if (frameRows >= MaxTrialRows)
            return;
        ++frameRows;
        // Each frame is shown as compact single-line JSON, with the same text as a plain tooltip
        // for rows too long to read.
        const QString json = QString::fromUtf8(QJsonDocument(frame.toObject()).toJson(QJsonDocument::Compact));
        auto* row = new QTreeWidgetItem(results, {QString::number(frameRows), json});
        row->setToolTip(1, plainToolTip(json));
    }
}

void ScriptEditor::batchFinished(int bufferedBytes)
{
    // Ignores batches when no trial is pending, such as ones arriving after trialFailed reset the
    // count.
    if (pendingBatches <= 0)
        return;
    if (--pendingBatches > 0)
        return;
    testButton->setEnabled(true);
    // Reports the total rows and the buffered byte count from the last batch to finish.
    status->setText(QStringLiteral("试解析完成：%1 帧，缓存剩余 %2 字节").arg(frameRows).arg(bufferedBytes));
}

void ScriptEditor::trialFailed(const QString& message)
{
    // The processor is unconfigured and the count zeroed, so batches still in flight change
    // nothing.
    processor->configure(nullptr);
    pendingBatches = 0;
    testButton->setEnabled(true);
    showFailure(message, 0);
}

void ScriptEditor::showFailure(const QString& message, int line)
{
    status->setText(message);
    if (line == 0) {
        static const QRegularExpression linePattern(QStringLiteral("第 (\\d+) 行"));
        const QRegularExpressionMatch match = linePattern.match(message);
        if (match.hasMatch())
            line = match.captured(1).toInt();
    }
    // With no line found, or a non-positive one, only the message is shown.
    if (line <= 0)
        return;
    QTextBlock block = code->document()->findBlockByNumber(line - 1);
    // A line past the end marks the last line instead.
    if (!block.isValid())
        block = code->document()->lastBlock();
    QTextEdit::ExtraSelection mark;
    mark.format.setBackground(QColor(205, 90, 65, 55));
    mark.format.setProperty(QTextFormat::FullWidthSelection, true);
    mark.cursor = QTextCursor(block);
    // Replaces any earlier mark; the textChanged hook clears it on the next edit.
    code->setExtraSelections({mark});
    code->setTextCursor(QTextCursor(block));
    code->centerCursor();
}

void ScriptEditor::save()
{
    // With the page gone there is nothing to apply to, so the dialog just closes.
    if (!pane) {
        reject();
        return;
    }
    try {
        // The trial text goes with the script, saved together.
        pane->applyScript({code->toPlainText(), testHex->toPlainText(), enabled->isChecked()});
    } catch (const ScriptError& error) {
        // A rejected script keeps the dialog open with its line marked.
        showFailure(error.display(), error.line);
        return;
    }
    accept();
}

ScriptEditor* findScriptEditor(const SessionPage* page)
{
    if (!page)
        return nullptr;
    // A closed editor is hidden until its deferred deletion; it no longer counts.
    auto* editor = qobject_cast<ScriptEditor*>(page->scriptEditor());
    return editor && editor->isVisible() ? editor : nullptr;
}

ScriptEditor* showScriptEditor(SessionPage* page, bool nonModal, ScriptEditor* built)
{
    if (!page || !page->supportsScript())
        return nullptr;
    // A visible editor is raised again, and any `built` editor passed in is then left unused.
    ScriptEditor* editor = findScriptEditor(page);
    if (!editor) {
        editor = built ? built : new ScriptEditor(page, nonModal);
        // Registered on the page so that findScriptEditor finds it next time.
        page->setScriptEditor(editor);
    }
    editor->show();
    editor->raise();
    editor->activateWindow();
    return editor;
}

ScriptEditor* buildScriptEditor(SessionPage* page, bool nonModal)
{
    return page && page->supportsScript() ? new ScriptEditor(page, nonModal) : nullptr;
}

} // namespace vn
