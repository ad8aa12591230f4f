/*
 * Fills an instrument's source combo and binds its page, reaching the engine and the port list
 * through the page's window. The instrument's kind string, panel and plot decide what it may
 * follow, and channel kinds are tested as strings. refresh clears and refills the combo under a
 * signal blocker on every call, then rebinds the page. choose stores the activated key, opens any
 * demo it names, refreshes, and updates the window's parameter pane and status. available, offered
 * and listedPort decide which serial ports appear and how they are spelled.
 */
#include "ui/pages/InstrumentSources.h"

#include "core/Channel.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "ui/kit/Combo.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/Pane.h"
#include "ui/window/Window.h"

#include <QJsonArray>
#include <QSignalBlocker>

#include <exception>

namespace vn {

bool InstrumentSources::available(const Pane& page, const QString& key)
{
    // The loopback key is accepted even without a window. Any other key must equal "serial:" plus
    // a listed port name in lower case, so "COM3" matches "serial:com3".
    if (key == QLatin1String("serial:loop://"))
        return true;
    if (!page.window)
        return false;
    for (const QJsonValue& port : std::as_const(page.window->lastPorts)) {
        if (QStringLiteral("serial:") + port.toObject().value(QStringLiteral("port")).toString().toLower() == key)
            return true;
    }
    return false;
}

bool InstrumentSources::offered(const Pane& page, const Channel& channel)
{
    // The state is compared as text; a connected or reconnecting channel stays offered while its
    // port is missing from the list.
    return channel.state == QLatin1String("connected") || channel.state == QLatin1String("reconnecting")
        || available(page, channel.config.key());
}

QString InstrumentSources::listedPort(const Pane& page, const QString& key)
{
    // Keys hold the port in lower case; a device path is shown as the port
    // list spells it, since letter case matters in a path here.
    if (page.window) {
        for (const QJsonValue& port : std::as_const(page.window->lastPorts)) {
            const QString name = port.toObject().value(QStringLiteral("port")).toString();
            if (QStringLiteral("serial:") + name.toLower() == key)
                return name;
        }
    }
    // Without a matching listed port, the 7 characters of "serial:" are dropped and the
    // lower-cased rest is shown.
    return key.mid(7);
}

void InstrumentSources::refresh(Pane& page, Instrument& instrument)
{
    Combo* combo = instrument.sourceCombo;
    Window* window = page.window;
    // No combo, window or engine leaves both the combo and the binding as they are.
    if (!combo || !window || !window->engine)
        return;
    // json and xml are the record kinds. A panel marks a port reader, which lists serial channels
    // only.
    const bool records = instrument.kind == QLatin1String("json") || instrument.kind == QLatin1String("xml");
    const bool hasPanel = instrument.panel != nullptr;
    const QString structuredKey = Config::structuredDemo().key();
    const QString key = page.sourceKey;

    Channel* selected = nullptr;
    {
        // The blocker lasts through the whole rebuild, so clearing and re-adding items emits no
        // index changes. It ends before setChannel runs.
        const QSignalBlocker blocker(combo);
        combo->clear();
        combo->addItem(hasPanel ? QStringLiteral("选择串口连接") : QStringLiteral("选择数据来源"), QString());

        int demoIndex = -1;
        QString demoKey;
        // An instrument that is neither a record kind nor has a plot gets no demo item. demoKey
        // then stays empty, so no demo check below can match.
        if (records || instrument.plot) {
            const Config demo = records ? Config::structuredDemo() : Config::waveformDemo();
            demoKey = demo.key();
            demoIndex = combo->count();
            combo->addItem(demo.name, demoKey);
            combo->setItemData(demoIndex,
                               records ? QStringLiteral("独立生成 JSON 对象和 XML 报文，无需连接设备")
                                       : QStringLiteral("本地生成正弦波、三角波、方波和锯齿波，无需连接设备"),
                               Qt::ToolTipRole);
            if (key == demoKey)
                combo->setCurrentIndex(demoIndex);
        }

        // Every channel that passes the filters gets its own item, even when several share a key.
        // The first channel matching the source key is bound, while the last matching item ends up
        // selected.
        for (const auto& [id, each] : window->engine->channels) {
            const Config& record = each->config;
            const QString channelKey = record.key();
            if (hasPanel && record.kind != QLatin1String("serial"))
                continue;
            if (record.kind == QLatin1String("serial") && !offered(page, *each))
                continue;
            // A record reader drops every demo but the structured one; a sample reader drops only
            // the structured demo.
            if (records && record.kind == QLatin1String("demo") && channelKey != structuredKey)
                continue;
            if (!records && channelKey == structuredKey)
                continue;
            const QString text = each->name + QStringLiteral(" · ") + stateText(each->state);
            int index = -1;
            // A channel that carries the demo's key relabels the demo item instead of adding a
            // second item with the same key.
            if (demoIndex >= 0 && channelKey == demoKey) {
                index = demoIndex;
                combo->setItemText(index, text);
            } else {
                index = combo->count();
                combo->addItem(text, channelKey);
            }
            if (channelKey == key) {
                combo->setCurrentIndex(index);
                if (!selected)
                    selected = each;
            }
        }

        QString tip;
        bool absentPort = false;
        // A serial key whose port is not listed only gets an explanatory tip, and the placeholder
        // stays selected. Any other unmatched key is appended as "not connected", except
        // non-serial keys on a port reader.
        if (!selected && !key.isEmpty() && key != demoKey) {
            if (key.startsWith(QLatin1String("serial:")) && !available(page, key)) {
                absentPort = true;
                tip = QStringLiteral("之前选择的串口当前不可用；连接设备后可重新选择");
            } else if (!hasPanel || key.startsWith(QLatin1String("serial:"))) {
                const QString shown = key.startsWith(QLatin1String("serial:")) ? listedPort(page, key) : key;
                combo->addItem(shown + QStringLiteral(" · 未建立连接"), key);
                // The appended item is the last one, so count minus one selects it.
                combo->setCurrentIndex(combo->count() - 1);
            }
        }
        if (!absentPort) {
            if (!demoKey.isEmpty() && key == demoKey)
                tip = records ? QStringLiteral("独立 JSON/XML 演示 · 每秒更新 · 不占用串口")
                              : QStringLiteral("本地演示波形 · 50 Hz · 不占用串口");
            else if (!key.isEmpty())
                tip = plainToolTip(key); // holds a port or host as it was given
            else if (!demoKey.isEmpty())
                tip = QStringLiteral("选择 Demo 预览，或选择已建立的设备连接");
            else
                tip = QStringLiteral("从收发页面建立连接后，在这里选择数据来源");
        }
        combo->setToolTip(tip);
    }
    // The page is rebound only when the chosen channel differs; null when nothing matched.
    if (selected != page.channel.data())
        page.setChannel(selected);
}

void InstrumentSources::choose(Pane& page, Instrument& instrument, int index)
{
    // Without a source combo there is no item to read, so the activation is ignored.
    if (!instrument.sourceCombo)
        return;
    const QString old = page.sourceKey;
    // Set before any demo starts, so the refresh below finds the demo channel.
    page.sourceKey = instrument.sourceCombo->itemData(index).toString();
    Window* window = page.window;
    Engine* engine = window ? window->engine : nullptr;
    if (engine) {
        // Starting a demo can throw. The previous key is then restored and the combo rebuilt
        // before the error is shown.
        try {
            if (page.sourceKey == Config::waveformDemo().key())
                engine->waveformDemo();
            else if (page.sourceKey == Config::structuredDemo().key())
                engine->structuredDemo();
        } catch (const std::exception& error) {
            page.sourceKey = old;
            refresh(page, instrument);
            page.showError(errorText(error));
            return;
        }
    }
    refresh(page, instrument);
    if (window) {
        // The parameter pane is resynchronised only when this page is the window's current one;
        // the status is updated for any page.
        if (window->current == &page)
            window->syncParameterPane(true);
        window->updateStatus();
    }
}

} // namespace vn
