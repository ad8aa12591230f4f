/*
 * Saves a page to one JSON object and restores it. For a session page, write gathers the log,
 * terminal, toolbar, send bar, splitters and script into flat keys, and restore pushes them back
 * in a fixed order: views, script panel, splitter mode, script and recording switch, then the
 * host's sessionRestored and the script results refresh. For a control page the instrument's
 * settings are stored with source key and title added, and restore corrects the key to one the
 * instrument can read before starting any demo it names.
 */
#include "ui/pages/PageSettings.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "core/StoredValues.h"
#include "ui/kit/Combo.h"
#include "ui/kit/IconButton.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/PageHost.h"
#include "ui/pages/SessionPage.h"
#include "ui/pages/ReceiveArea.h"
#include "ui/pages/ScriptResultsPanel.h"
#include "ui/pages/SendBar.h"
#include "ui/pages/SessionToolbar.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogView.h"
#include "ui/views/TerminalView.h"

#include <QJsonArray>
#include <QSignalBlocker>
#include <QSplitter>

#include <algorithm>
#include <exception>
#include <optional>

namespace vn {

namespace {

const QString kScriptCode = QStringLiteral("script_code");
const QString kScriptTestHex = QStringLiteral("script_test_hex");
const QString kScriptEnabled = QStringLiteral("script_enabled");

} // namespace

QJsonObject PageSettings::write(const SessionPage& page)
{
    const ReceiveArea* area = page.receiveArea();
    const TerminalView* terminal = area->terminal();
    const ScriptResultsPanel* results = page.scriptResults();
    const Channel* channel = page.channel();

    // In terminal mode the outer splitter's sizes are not the sender split, so the page's
    // remembered sender sizes are used; a list shorter than two takes 600 and 150.
    QList<int> sizes = page.terminalShown() ? page.senderSizes() : page.outerSplitter()->sizes();
    const QJsonArray senderSizes{sizes.value(0, 600), sizes.value(1, 150)};

    QJsonObject object{
        {QStringLiteral("tab_title"), page.title()},
        {QStringLiteral("timestamps"), area->log()->timestamps()},
        {QStringLiteral("search_filter"), page.toolbar()->filterBox()->savedSettings()},
        {QStringLiteral("hex_display"), area->log()->hexMode()},
        {QStringLiteral("wrap_lines"), page.toolbar()->wrapLines()},
        {QStringLiteral("block_cursor"), terminal->blockCursor()},
        {QStringLiteral("copy_shortcut"), terminal->copyShortcut()},
        {QStringLiteral("paste_shortcut"), terminal->pasteShortcut()},
        {QStringLiteral("right_click_paste"), terminal->rightClickPaste()},
        {QStringLiteral("encoding"), page.sendBar()->encoding()},
        {QStringLiteral("script_collapsed"), results->collapsed()},
        {QStringLiteral("script_panel_height"), results->panelHeight()},
        {QStringLiteral("sender_sizes"), senderSizes},
        {QStringLiteral("terminal_mode"), page.terminalShown()},
        {QStringLiteral("record_to_file"), page.recordsToFile()},
    };
    // Script keys are written only for pages that support one. When the page follows its channel's
    // script, code and enabled state come from the channel, while the test HEX is always the
    // page's own.
    if (page.supportsScript()) {
        const PageScript& script = page.script();
        const bool channelScript = page.followsChannelScript();
        object.insert(kScriptCode, channelScript ? channel->scriptCode() : script.code);
        object.insert(kScriptTestHex, script.testHex);
        object.insert(kScriptEnabled, channelScript ? channel->scriptEnabled() : script.enabled);
    }
    return object;
}

// Each view setter runs before its toolbar button is updated, and the toolbar is shown the value
// the view holds afterwards, not the stored one.
void PageSettings::restoreViews(SessionPage& page, const QJsonObject& settings)
{
    ReceiveArea* area = page.receiveArea();
    LogView* log = area->log();
    TerminalView* terminal = area->terminal();
    SessionToolbar* toolbar = page.toolbar();

    // A change of the log's reading replays the page by itself.
    log->setTimestamps(boolOf(settings, QStringLiteral("timestamps"), true));
    toolbar->filterBox()->restore(settings.value(QStringLiteral("search_filter")).toObject());
    toolbar->showTimestamps(log->timestamps());
    log->setHexMode(boolOf(settings, QStringLiteral("hex_display"), false));
    toolbar->showHexDisplay(log->hexMode());
    const bool wrap = boolOf(settings, QStringLiteral("wrap_lines"), true);
    toolbar->showWrapLines(wrap);
    log->setWrapping(wrap);
    terminal->setBlockCursor(boolOf(settings, QStringLiteral("block_cursor"), true));
    toolbar->showCursorShape(terminal->blockCursor());
    terminal->setCopyShortcut(boolOf(settings, QStringLiteral("copy_shortcut"), true));
    terminal->setPasteShortcut(boolOf(settings, QStringLiteral("paste_shortcut"), true));
    terminal->setRightClickPaste(boolOf(settings, QStringLiteral("right_click_paste"), true));

    const QString encoding = settings.value(QStringLiteral("encoding")).toString(QStringLiteral("utf-8"));
    page.sendBar()->setEncoding(encoding); // the log's reading replays when it differs
}

void PageSettings::restore(SessionPage& page, const QJsonObject& settings)
{
    ScriptResultsPanel* results = page.scriptResults();
    PageHost* host = page.host();

    // The title is touched only when the key exists; a title that trims to empty is still set, but
    // the host is not told.
    if (settings.contains(QStringLiteral("tab_title"))) {
        page.setTitle(settings.value(QStringLiteral("tab_title")).toString().trimmed());
        if (host && !page.title().isEmpty())
            host->pageRetitled(&page);
    }
    restoreViews(page, settings);

    results->setCollapsed(boolOf(settings, QStringLiteral("script_collapsed"), false));
    const QJsonValue height = settings.value(QStringLiteral("script_panel_height"));
    // Only a number is taken, and toInt gives 164 for a fraction; the result is clamped, so 50
    // becomes 96 and 5000 becomes 1200, while a text or missing value gives 164.
    results->setPanelHeight(height.isDouble()
                                ? std::clamp(height.toInt(DefaultPanelHeight), MinPanelHeight, MaxPanelHeight)
                                : DefaultPanelHeight);

    const QJsonArray sizes = settings.value(QStringLiteral("sender_sizes")).toArray();
    std::optional<QList<int>> storedSizes;
    // Sizes count only as exactly two positive numbers; anything else passes no sizes.
    if (sizes.size() == 2 && sizes.at(0).toInt() > 0 && sizes.at(1).toInt() > 0)
        storedSizes = QList<int>{sizes.at(0).toInt(), sizes.at(1).toInt()};
    page.restoreMode(storedSizes, boolOf(settings, QStringLiteral("terminal_mode"), false));

    std::optional<PageScript> script;
    // A script is restored only when script_code is present, and a missing test HEX takes the
    // example text; without the key restoreScript gets an empty optional.
    if (settings.contains(kScriptCode))
        script = PageScript{settings.value(kScriptCode).toString(),
                            settings.value(kScriptTestHex).toString(PageScript::exampleTestHex()),
                            boolOf(settings, kScriptEnabled, false)};
    page.restoreScript(script);
    // Stored on: the recording starts as the page says, and a folder that
    // refuses it pauses it with the cause, as at the start of a connection.
    page.setRecordsToFile(boolOf(settings, QStringLiteral("record_to_file"), page.recordsToFile()), false);

    // Called after every setting above is in place.
    if (host)
        host->sessionRestored(settings, page.channel());
    page.refreshScriptResults();
    page.resizeScriptResults();
}

QJsonObject PageSettings::write(const ControlPage& page)
{
    // source_key and title are inserted after the instrument's keys, so they replace any keys of
    // those names.
    QJsonObject object = page.instrument()->settings();
    object.insert(QStringLiteral("source_key"), page.followedKey());
    object.insert(QStringLiteral("title"), page.title());
    return object;
}

void PageSettings::restore(ControlPage& page, const QJsonObject& settings)
{
    Instrument* instrument = page.instrument();
    instrument->restore(settings);

    QString key = settings.value(QStringLiteral("source_key")).toString();
    const QString waveformKey = Config::waveformDemo().key();
    const QString structuredKey = Config::structuredDemo().key();
    // A port-reading instrument keeps only a "serial:" key; any other key is cleared so the page
    // follows nothing.
    if (instrument->reads() == Instrument::Reads::Port && !key.startsWith(QLatin1String("serial:")))
        key.clear();
    // A records-reading instrument given any demo key other than the structured demo is moved to
    // the structured demo.
    if (instrument->reads() == Instrument::Reads::Records && key.startsWith(QLatin1String("demo:"))
        && key != structuredKey)
        key = structuredKey;
    page.setFollowedKey(key);
    Engine* engine = page.host() ? page.host()->engine() : nullptr;
    if (engine) {
        // A demo key starts that demo in the engine; if it throws, the error is shown and the rest
        // of the restore still runs.
        try {
            if (key == waveformKey)
                engine->waveformDemo();
            else if (key == structuredKey)
                engine->structuredDemo();
        } catch (const std::exception& error) {
            page.showError(errorText(error));
        }
    }

    const QString title = settings.value(QStringLiteral("title")).toString();
    // An empty stored title keeps the page's current title.
    if (!title.isEmpty()) {
        page.setTitle(title);
        if (page.host())
            page.host()->pageRetitled(&page);
    }
    // Runs last so the followed source is refreshed with the corrected key.
    page.refreshFollowed();
}

} // namespace vn
