/*
 * Builds the recording settings form and turns each edit into a whole RecordingSettings value.
 * Each handler copies the engine's current settings, changes one field and passes the result to
 * take(), which validates it, stores it in the engine and saves the window's settings.
 * showCurrent() refills every control from the engine with its signals blocked, so a refill never
 * feeds back into take(). It runs at construction, after a refusal and when the engine reports new
 * settings. A refused value is explained in an error label while the engine keeps its previous
 * settings.
 */
#include "ui/window/RecordingSettingsPage.h"

#include "core/Engine.h"
#include "core/RecordingName.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/Role.h"
#include "ui/window/Window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStringList>
#include <QVBoxLayout>

namespace vn {

namespace {

QString placeholderHelp()
{
    QStringList lines;
    // Each placeholder becomes "key：description"; all of them go on one line separated by
    // full-width semicolons, followed by a note on existing files.
    for (const RecordingName::Placeholder& placeholder : RecordingName::Placeholders)
        lines.append(QLatin1String(placeholder.key) + QStringLiteral("：") + QString::fromUtf8(placeholder.description));
    return QStringLiteral("可用的占位符：") + lines.join(QStringLiteral("；"))
         + QStringLiteral("。同名文件已存在时按下方的选择处理，从不覆盖。");
}

// A folder typed as the shell would take it: "~" is the home folder.
QString expanded(const QString& typed)
{
    const QString text = typed.trimmed();
    if (text == QLatin1String("~"))
        return QDir::homePath();
    // Only a leading "~" or "~/" is expanded: "~/logs" becomes the home path plus "/logs", while
    // "~user" is returned trimmed but unchanged.
    if (text.startsWith(QLatin1String("~/")))
        return QDir::homePath() + text.mid(1);
    return text;
}

// A size limit in MiB, taken when the typing ends rather than at each digit.
QSpinBox* mibBox(const QString& objectName, int minimum, int maximum)
{
    auto* box = new QSpinBox;
    box->setObjectName(objectName);
    box->setRange(minimum, maximum);
    box->setSuffix(QStringLiteral(" MiB"));
    // Without keyboard tracking, typing 100 does not pass through 1 and 10. At each of those steps
    // take() would check the value against the other limit and might refuse it.
    box->setKeyboardTracking(false);
    return box;
}

} // namespace

RecordingSettingsPage::RecordingSettingsPage(Window* owner, QWidget* parent)
    : QWidget(parent)
    , window(owner)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 24, 20, 20);

    newPages = new QCheckBox(QStringLiteral("新页面默认记录到文件（包括 AI 打开的连接）"));
    newPages->setObjectName(QStringLiteral("recordNewPages"));
    layout->addWidget(newPages);
    QLabel* about = withRole(label(QStringLiteral("每个会话页面的工具栏上有“记录到文件”开关。记录从连接打开的那一刻开始，"
                                         "断线重连后继续；收到和发送的每个字节、状态变化和文件传输都写入记录。"),
                          QStringLiteral("muted")), Role::MutedText);
    about->setWordWrap(true);
    layout->addWidget(about);
    layout->addSpacing(10);

    auto* form = new QFormLayout;
    form->setVerticalSpacing(14);
    form->setRowWrapPolicy(QFormLayout::WrapLongRows);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    folder = new QLineEdit;
    folder->setObjectName(QStringLiteral("recordingFolder"));
    folder->setPlaceholderText(RecordingSettings::defaultFolder());
    folder->setClearButtonEnabled(true);
    auto* folderChoice = withRole(button(QStringLiteral("选择…"), QStringLiteral("outline")), Role::OutlineButton);
    folderChoice->setObjectName(QStringLiteral("recordingFolderChoice"));
    auto* folderRow = horizontal(nullptr);
    folderRow->addWidget(folder, 1);
    folderRow->addWidget(folderChoice);
    form->addRow(QStringLiteral("记录目录"), folderRow);

    // The name, the name it gives now and what it may hold, as one row.
    auto* naming = new QVBoxLayout;
    naming->setContentsMargins(0, 0, 0, 0);
    naming->setSpacing(6);
    nameTemplate = new QLineEdit;
    nameTemplate->setObjectName(QStringLiteral("recordingNameTemplate"));
    nameTemplate->setMaxLength(RecordingName::MaxTemplateLength);
    naming->addWidget(nameTemplate);
    preview = withRole(label(QString(), QStringLiteral("recordingNamePreview")), Role::MutedText);
    preview->setWordWrap(true);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    naming->addWidget(preview);
    QLabel* help = withRole(label(placeholderHelp(), QStringLiteral("muted")), Role::MutedText);
    help->setWordWrap(true);
    naming->addWidget(help);
    form->addRow(QStringLiteral("文件名"), naming);

    fileMiB = mibBox(QStringLiteral("recordingFileMib"), RecordingSettings::MinFileMiB, RecordingSettings::MaxFileMiB);
    form->addRow(QStringLiteral("单个文件上限"), fileMiB);

    totalMiB = mibBox(QStringLiteral("recordingTotalMib"), RecordingSettings::MinTotalMiB, RecordingSettings::MaxTotalMiB);
    form->addRow(QStringLiteral("全部记录上限"), totalMiB);

    QStringList policies;
    for (const ExistingRecordingChoice& choice : kExistingRecordingChoices)
        policies.append(QString::fromUtf8(choice.label));
    existing = combo(policies, QString(), false);
    existing->setObjectName(QStringLiteral("recordingExisting"));
    form->addRow(QStringLiteral("同名文件已存在时"), existing);
    layout->addLayout(form);

    transferBytes = new QCheckBox(QStringLiteral("记录文件传输的数据（关闭时只记录传输的开始和结束）"));
    transferBytes->setObjectName(QStringLiteral("recordingTransferBytes"));
    layout->addSpacing(6);
    layout->addWidget(transferBytes);

    QLabel* note = withRole(label(QStringLiteral("每天零点和文件达到上限时另起新文件；全部记录超过上限时先删除最早的记录"
                                        "（只删除本程序的记录文件，不删除正在写入的文件）。"
                                        "每个记录由同名的 .log（可用 less、grep、tail -f 查看）和 .rec（精确字节）组成。"),
                         QStringLiteral("muted")), Role::MutedText);
    note->setWordWrap(true);
    layout->addWidget(note);

    refusal = withRole(label(QString(), QStringLiteral("recordingError")), Role::ErrorText);
    refusal->setWordWrap(true);
    refusal->setTextInteractionFlags(Qt::TextSelectableByMouse);
    refusal->hide();
    layout->addWidget(refusal);
    layout->addStretch();

    showCurrent();

    Engine* engine = window->engine();
    // Each handler starts from the engine's current settings rather than from the other controls,
    // so only the one field it owns changes.
    connect(newPages, &QCheckBox::toggled, this, [this, engine](bool on) {
        RecordingSettings next = engine->recordingSettings();
        next.recordNewPages = on;
        // A default that would fail at every new page is refused here.
        take(next, on);
    });
    connect(folder, &QLineEdit::editingFinished, this, [this] { takeFolder(folder->text()); });
    connect(folderChoice, &QPushButton::clicked, this, &RecordingSettingsPage::chooseFolder);
    // Only edits by the user emit textEdited, so the preview follows the typing as it happens.
    connect(nameTemplate, &QLineEdit::textEdited, this, &RecordingSettingsPage::showPreview);
    connect(nameTemplate, &QLineEdit::editingFinished, this, &RecordingSettingsPage::takeTemplate);
    connect(fileMiB, &QSpinBox::valueChanged, this, [this, engine](int value) {
        RecordingSettings next = engine->recordingSettings();
        next.fileMiB = value;
        take(next, false);
    });
    connect(totalMiB, &QSpinBox::valueChanged, this, [this, engine](int value) {
        RecordingSettings next = engine->recordingSettings();
        next.totalMiB = value;
        take(next, false);
    });
    connect(existing, &QComboBox::currentIndexChanged, this, [this, engine](int index) {
        // The index is -1 when the combo has no selection; such an index is ignored rather than
        // used to read the choices.
        if (index < 0 || index >= int(kExistingRecordingChoices.size()))
            return;
        RecordingSettings next = engine->recordingSettings();
        next.existing = kExistingRecordingChoices[std::size_t(index)].value;
        take(next, false);
    });
    connect(transferBytes, &QCheckBox::toggled, this, [this, engine](bool on) {
        RecordingSettings next = engine->recordingSettings();
        next.transferBytes = on;
        take(next, false);
    });
    connect(engine, &Engine::recordingSettingsChanged, this, &RecordingSettingsPage::showCurrent);
}

void RecordingSettingsPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void RecordingSettingsPage::showCurrent()
{
    const RecordingSettings& s = window->engine()->recordingSettings();
    // Blocking every control's signals keeps the values set here from re-entering the handlers and
    // calling take() again.
    const QSignalBlocker a(newPages), b(folder), c(nameTemplate), d(fileMiB), e(totalMiB), f(existing),
        g(transferBytes);
    newPages->setChecked(s.recordNewPages);
    // A focused field whose text already matches is left alone, so its cursor is not reset; any
    // other difference is overwritten.
    if (!folder->hasFocus() || folder->text() != s.folder)
        folder->setText(s.folder);
    // A focused template field keeps what is being typed, including a refused template left there
    // to be mended.
    if (!nameTemplate->hasFocus())
        nameTemplate->setText(s.nameTemplate);
    fileMiB->setValue(s.fileMiB);
    totalMiB->setValue(s.totalMiB);
    for (std::size_t k = 0; k < kExistingRecordingChoices.size(); ++k) {
        if (kExistingRecordingChoices[k].value == s.existing)
            existing->setCurrentIndex(int(k));
    }
    transferBytes->setChecked(s.transferBytes);
    // setText() emits no textEdited, so the preview is refreshed here.
    showPreview();
}

bool RecordingSettingsPage::take(const RecordingSettings& next, bool check)
{
    QString refused;
    // The cap comparison runs for every change. For example, a total of 50 MiB with a file limit
    // of 100 MiB is refused, and the message gives both numbers.
    if (next.totalMiB < next.fileMiB)
        refused = QStringLiteral("全部记录上限（%1 MiB）不能小于单个文件上限（%2 MiB）").arg(next.totalMiB).arg(next.fileMiB);
    else if (check)
        refused = next.refusal();
    // An empty message hides the error label, so a successful take also clears an earlier refusal.
    showRefusal(refused);
    if (!refused.isEmpty()) {
        // Puts the controls back to the engine's values; for example, a spin box returns to the
        // limit still in force.
        showCurrent();
        return false;
    }
    // The settings go into the engine first, then the window saves its settings.
    window->engine()->setRecordingSettings(next);
    window->saveSettings();
    return true;
}

void RecordingSettingsPage::takeFolder(const QString& typed)
{
    RecordingSettings next = window->engine()->recordingSettings();
    const QString path = expanded(typed);
    // The same path is taken again while a refusal is shown, so retrying it clears or renews the
    // message.
    if (path == next.folder && refusal->isHidden())
        return;
    // The default folder is stored as an empty string. Choosing the default path therefore leaves
    // the field empty, with the default shown as its placeholder.
    next.folder = path == RecordingSettings::defaultFolder() ? QString() : path;
    if (take(next, true))
        folder->setText(next.folder);
}

void RecordingSettingsPage::takeTemplate()
{
    RecordingSettings next = window->engine()->recordingSettings();
    const QString typed = nameTemplate->text().trimmed();
    if (typed == next.nameTemplate)
        return;
    if (const QString refused = RecordingName::refusal(typed); !refused.isEmpty()) {
        // The field keeps what was typed, to be mended; the settings keep
        // the name that works.
        showRefusal(refused);
        return;
    }
    next.nameTemplate = typed;
    // check is false because RecordingName::refusal above has already tested the template.
    take(next, false);
}

void RecordingSettingsPage::chooseFolder()
{
    // getExistingDirectory() runs its own event loop, during which this page can be deleted; the
    // guard keeps the code below from touching it afterwards.
    const QPointer<RecordingSettingsPage> alive(this);
    const QString start = window->engine()->recordingSettings().resolvedFolder();
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择记录目录"), QDir(start).exists() ? start : QDir::homePath());
    if (!alive || chosen.isEmpty())
        return;
    takeFolder(chosen);
}

void RecordingSettingsPage::showPreview()
{
    const QString text = RecordingName::preview(nameTemplate->text(), QDateTime::currentDateTime());
    // The preview is shown even for a refused template, marked with a different prefix.
    const bool refused = !RecordingName::refusal(nameTemplate->text()).isEmpty();
    preview->setText(refused ? QStringLiteral("无法使用：") + text : QStringLiteral("示例：") + text);
}

void RecordingSettingsPage::showRefusal(const QString& text)
{
    refusal->setText(text.isEmpty() ? QString() : QStringLiteral("未采用：") + text);
    refusal->setVisible(!text.isEmpty());
}

} // namespace vn
