/*
 * Keeps the program's packet templates as a JSON array of objects with name, payload, hex_mode,
 * encoding and newline keys: capture turns a SendBar into one such object and apply puts it back.
 * read, validate and write move the whole array to and from a file, and importFrom and exportTo
 * wrap them with error display on the page. fillMenu builds the template menu; its save, import
 * and export entries open their dialogs later through the page's event queue. Every change to the
 * shared list is followed by saveSettings so the workspace file keeps it.
 */
#include "ui/pages/PacketTemplates.h"

#include "platform/SystemErrorText.h"
#include "platform/WholeFile.h"
#include "ui/kit/Combo.h"
#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/SendBar.h"

#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QJsonDocument>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>

namespace vn {

namespace {

// Returns a reference into the host's list, so appending or assigning through it changes the list
// every page sees; the caller saves afterwards.
QJsonArray& sharedList(SessionPage& page)
{
    return page.host()->templates();
}

} // namespace

// The newline key holds the line ending's table position, the same number storedLineEnding reads
// back.
QJsonObject PacketTemplates::capture(const SendBar& sender, const QString& name)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("payload"), sender.text()},
            {QStringLiteral("hex_mode"), sender.hexMode()},
            {QStringLiteral("encoding"), sender.encoding()},
            {QStringLiteral("newline"), lineEndingIndex(sender.lineEnding())}};
}

void PacketTemplates::apply(SendBar& sender, const QJsonObject& entry)
{
    sender.setText(entry.value(QStringLiteral("payload")).toString());
    sender.setHexMode(entry.value(QStringLiteral("hex_mode")).toBool(false));
    // An absent or non-text encoding falls back to utf-8.
    const QString encoding = entry.value(QStringLiteral("encoding")).toString(QStringLiteral("utf-8"));
    sender.setEncoding(encoding);
    // The workspace file is not checked as an imported file is: a line ending
    // off the list is no line ending at all, the default, rather than the
    // nearest end of the list or a blank combo.
    sender.showLineEnding(storedLineEnding(entry).value_or(LineEnding::None));
}

std::optional<LineEnding> PacketTemplates::storedLineEnding(const QJsonObject& entry)
{
    // Stored as the position in the line-ending table, 0 when absent; a
    // number with a fraction or a text reads as absent.
    return lineEndingFromIndex(entry.value(QStringLiteral("newline")).toInt(0));
}

// Stops at the first bad element. An element that is not an object reads as an empty object and
// fails the name check; an empty array passes, so importing [] empties the list.
QString PacketTemplates::validate(const QJsonArray& templates)
{
    for (const QJsonValue& value : templates) {
        const QJsonObject entry = value.toObject();
        if (!entry.value(QStringLiteral("name")).isString() || !entry.value(QStringLiteral("payload")).isString()
            || !storedLineEnding(entry))
            return QStringLiteral("模板字段无效，未导入");
    }
    return QString();
}

// On every failure path the caller's array is left untouched; it is assigned only after validation
// succeeds.
QString PacketTemplates::read(const QString& path, QJsonArray* templates)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("无法读取模板文件：") + systemErrorText(file.errorString());
    // Unparsable text yields a null document, which is not an array, so it gets the same message
    // as valid JSON that is not an array.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return QStringLiteral("模板文件需要 JSON 数组");
    const QJsonArray array = document.array();
    if (const QString problem = validate(array); !problem.isEmpty())
        return problem;
    *templates = array;
    return QString();
}

QString PacketTemplates::write(const QJsonArray& templates, const QString& path)
{
    return saveWhole(path, QJsonDocument(templates).toJson(QJsonDocument::Indented));
}

void PacketTemplates::fillMenu(QMenu& menu, SessionPage& page)
{
    // A copy taken now: each action captures its own entry by value, so later edits to the list do
    // not change what an open menu applies.
    const QJsonArray list = sharedList(page);
    // The page may be destroyed while the menu or a dialog is open; the guard turns every late
    // call into nothing.
    QPointer<SessionPage> guarded(&page);
    for (const QJsonValue& value : list) {
        const QJsonObject entry = value.toObject();
        QAction* action = menu.addAction(menuText(entry.value(QStringLiteral("name")).toString()));
        QObject::connect(action, &QAction::triggered, &menu, [guarded, entry]() {
            if (guarded)
                apply(*guarded->sendBar(), entry);
        });
    }
    if (!list.isEmpty())
        menu.addSeparator();
    // The dialogs start after the menu has closed, from the page's own queue.
    const auto later = [guarded](void (*action)(SessionPage&)) {
        // Wraps a dialog function into a slot that posts it with a zero timeout instead of running
        // it inside the menu's triggered signal.
        return [guarded, action]() {
            // With the page as the timer's context, the call is dropped when the page is destroyed
            // before the queue reaches it.
            QTimer::singleShot(0, guarded, [guarded, action]() {
                if (guarded)
                    action(*guarded);
            });
        };
    };
    QAction* save = menu.addAction(QStringLiteral("保存当前报文…"));
    save->setObjectName(QStringLiteral("saveTemplate"));
    QObject::connect(save, &QAction::triggered, &menu, later(&PacketTemplates::saveCurrent));
    QAction* import = menu.addAction(QStringLiteral("导入模板…"));
    import->setObjectName(QStringLiteral("importTemplates"));
    QObject::connect(import, &QAction::triggered, &menu, later(&PacketTemplates::importFile));
    QAction* exporting = menu.addAction(QStringLiteral("导出模板…"));
    exporting->setObjectName(QStringLiteral("exportTemplates"));
    QObject::connect(exporting, &QAction::triggered, &menu, later(&PacketTemplates::exportFile));
}

void PacketTemplates::saveCurrent(SessionPage& page)
{
    QInputDialog dialog(&page);
    dialog.setObjectName(QStringLiteral("templateNameDialog"));
    dialog.setWindowTitle(QStringLiteral("保存报文模板"));
    dialog.setLabelText(QStringLiteral("模板名称"));
    dialog.setTextValue(QString());
    QPointer<SessionPage> guarded(&page);
    // exec runs a nested event loop, during which the page can be closed, so the guard is checked
    // before the page is touched.
    if (dialog.exec() != QDialog::Accepted || !guarded)
        return;
    const QString name = dialog.textValue().trimmed();
    // A blank or all-space name cancels; names are not compared, so an existing name becomes a
    // second entry.
    if (name.isEmpty())
        return;
    sharedList(page).append(capture(*page.sendBar(), name));
    page.host()->saveSettings();
}

void PacketTemplates::importFile(SessionPage& page)
{
    QFileDialog dialog(&page, QStringLiteral("导入模板"), QString(), QStringLiteral("JSON (*.json)"));
    dialog.setObjectName(QStringLiteral("templateImportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    QPointer<SessionPage> guarded(&page);
    // Cancel, a destroyed page or no chosen file leaves the list as it was.
    if (dialog.exec() != QDialog::Accepted || !guarded || dialog.selectedFiles().isEmpty())
        return;
    importFrom(page, dialog.selectedFiles().constFirst());
}

bool PacketTemplates::importFrom(SessionPage& page, const QString& path)
{
    QJsonArray templates;
    if (const QString problem = read(path, &templates); !problem.isEmpty()) {
        page.showError(problem);
        return false;
    }
    // The file's array replaces the whole list; nothing is merged with the old entries.
    sharedList(page) = templates;
    page.host()->saveSettings();
    return true;
}

bool PacketTemplates::exportTo(SessionPage& page, const QString& path)
{
    // The list is written as it stands; the workspace is not saved, since the list is unchanged.
    if (const QString problem = write(sharedList(page), path); !problem.isEmpty()) {
        page.showError(problem);
        return false;
    }
    return true;
}

void PacketTemplates::exportFile(SessionPage& page)
{
    QFileDialog dialog(&page, QStringLiteral("导出模板"), QString(), QStringLiteral("JSON (*.json)"));
    dialog.setObjectName(QStringLiteral("templateExportDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // templates.json is only the suggested name; the user may pick any path.
    dialog.selectFile(QStringLiteral("templates.json"));
    QPointer<SessionPage> guarded(&page);
    if (dialog.exec() != QDialog::Accepted || !guarded || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    if (!path.isEmpty())
        exportTo(page, path);
}

} // namespace vn
