/*
 * Builds the list of sources a control page's combo offers and binds the page to the chosen one.
 * refresh collects several items into a SourceList: the placeholder, the demo that suits the body,
 * each engine channel the body may follow, and, when needed, the stored key that is not connected
 * yet. It writes the list into the combo only when it differs from what is shown, then rebinds the
 * page. choose stores the activated item's key, starts any demo it names and calls refresh.
 * available, offered and listedPort decide which serial ports appear and how they are spelled.
 */
#include "ui/pages/FollowedChannels.h"

#include "core/Channel.h"
#include "core/ConnectionKinds.h"
#include "core/Engine.h"
#include "core/Fail.h"
#include "ui/kit/Combo.h"
#include "ui/kit/PlainText.h"
#include "ui/pages/Instrument.h"
#include "ui/pages/ControlPage.h"
#include "ui/pages/PageHost.h"

#include <QHash>
#include <QJsonArray>
#include <QSignalBlocker>

#include <exception>
#include <utility>
#include <vector>

namespace vn {

bool FollowedChannels::available(const Pane& page, const QString& key)
{
    // The loopback key is accepted even without a host. Any other key must equal "serial:" plus a
    // listed port name in lower case, so a listed "COM3" matches the key "serial:com3".
    if (key == QLatin1String("serial:loop://"))
        return true;
    if (!page.host())
        return false;
    for (const QJsonValue& port : page.host()->listedPorts()) {
        if (QStringLiteral("serial:") + port.toObject().value(QStringLiteral("port")).toString().toLower() == key)
            return true;
    }
    return false;
}

bool FollowedChannels::offered(const Pane& page, const Channel& channel)
{
    // A connected or reconnecting channel stays offered even after its port leaves the list, so a
    // page keeps its unplugged device in the combo.
    return channel.isConnected() || channel.isReconnecting()
        || available(page, channel.config().key());
}

QString FollowedChannels::listedPort(const Pane& page, const QString& key)
{
    // Keys hold the port in lower case; a device path is shown as the port
    // list spells it, since letter case matters in a path here.
    if (page.host()) {
        for (const QJsonValue& port : page.host()->listedPorts()) {
            const QString name = port.toObject().value(QStringLiteral("port")).toString();
            if (QStringLiteral("serial:") + name.toLower() == key)
                return name;
        }
    }
    // No host, or no listed port matches: the 7 characters of "serial:" are dropped, so
    // "serial:/dev/ttyusb0" shows as "/dev/ttyusb0", in the key's lower case.
    return key.mid(7);
}

namespace {

// What the source box lists, worked out before the box is touched: filling
// it anew costs item and tool tip events for every channel, and the list is
// asked for whenever any channel changes.
struct SourceList {
    // One combo entry: the shown text, the key kept as item data, and an optional item tool tip.
    // The defaulted equality compares all three.
    struct Item {
        QString text;
        QString key;
        QString tip;
        bool operator==(const Item&) const = default;
    };
    std::vector<Item> items;
    // Index the combo should select. It stays 0, the placeholder refresh adds first, unless an
    // item matches the followed key.
    int current = 0;
    // Tool tip of the combo itself, apart from the per-item tips.
    QString tip;

    // Returns the new item's index, which refresh keeps either to select the item or to relabel
    // the demo item later.
    int add(const QString& text, const QString& key, const QString& itemTip = QString())
    {
        items.push_back({text, key, itemTip});
        return int(items.size()) - 1;
    }

    // True only when the count, the selection, the combo tip and every item's text, key and tip
    // already match. An item without a tip reads back as an empty string, the same as the empty
    // tip showIn leaves unset.
    bool shownBy(const Combo& combo) const
    {
        if (combo.count() != int(items.size()) || combo.currentIndex() != current || combo.toolTip() != tip)
            return false;
        for (int index = 0; index < combo.count(); ++index) {
            const Item& item = items[std::size_t(index)];
            if (combo.itemText(index) != item.text || combo.itemData(index).toString() != item.key
                || combo.itemData(index, Qt::ToolTipRole).toString() != item.tip)
                return false;
        }
        return true;
    }

    void showIn(Combo& combo) const
    {
        // Blocks the combo's signals, so clearing and refilling emits no index changes while the
        // list is half built.
        const QSignalBlocker blocker(&combo);
        combo.clear();
        for (std::size_t index = 0; index < items.size(); ++index) {
            combo.addItem(items[index].text, items[index].key);
            if (!items[index].tip.isEmpty())
                combo.setItemData(int(index), items[index].tip, Qt::ToolTipRole);
        }
        combo.setCurrentIndex(current);
        combo.setToolTip(tip);
    }
};

} // namespace

void FollowedChannels::refresh(ControlPage& page)
{
    const Instrument& instrument = *page.instrument();
    Combo* combo = instrument.followedCombo();
    PageHost* host = page.host();
    // Without a host or an engine, both the combo and the page's binding are left untouched.
    if (!host || !host->engine())
        return;
    // Port readers list serial channels only and get no demo. Record readers keep the structured
    // demo and drop other generators. Sample readers drop only the structured demo.
    const bool records = instrument.reads() == Instrument::Reads::Records;
    const bool hasPanel = instrument.reads() == Instrument::Reads::Port;
    const QString structuredKey = Config::structuredDemo().key();
    const QString key = page.followedKey();

    Channel* selected = nullptr;
    SourceList list;
    // Item 0 has an empty key and stays selected while nothing matches the followed key.
    list.add(hasPanel ? QStringLiteral("选择串口连接") : QStringLiteral("选择数据来源"), QString());

    int demoIndex = -1;
    QString demoKey;
    if (!hasPanel) {
        const Config demo = records ? Config::structuredDemo() : Config::waveformDemo();
        demoKey = demo.key();
        demoIndex = list.add(demo.name, demoKey,
                             records ? QStringLiteral("独立生成 JSON 对象和 XML 报文，无需连接设备")
                                     : QStringLiteral("本地生成正弦波、三角波、方波和锯齿波，无需连接设备"));
        if (key == demoKey)
            list.current = demoIndex;
    }

    // Items are told apart by their keys: of channels that share one, only
    // the one that stands for it is listed, and the page follows that one.
    Engine* engine = host->engine();
    // The channels sharing each key are counted in a first pass, because the filter below needs
    // the totals before it walks them.
    std::vector<std::pair<Channel*, QString>> keyed;
    QHash<QString, int> sharing;
    for (const auto& [id, each] : engine->channels()) {
        keyed.emplace_back(each, each->config().key());
        ++sharing[keyed.back().second];
    }
    for (const auto& [each, channelKey] : keyed) {
        const Config& record = each->config();
        // For a shared key, only the channel the engine reports as live is kept. For the page's
        // own key, the page's current channel is passed to liveChannel as well.
        if (sharing.value(channelKey) > 1
            && engine->liveChannel(channelKey, channelKey == key ? page.channel() : nullptr) != each)
            continue;
        const ConnectionKind& kind = record.kindTraits();
        if (hasPanel && !kind.isSerialPort())
            continue;
        if (kind.isSerialPort() && !offered(page, *each))
            continue;
        if (records && kind.endpoint == Endpoint::Generator && channelKey != structuredKey)
            continue;
        if (!records && channelKey == structuredKey)
            continue;
        const QString text = each->name() + QStringLiteral(" · ") + stateText(each->state());
        int index = -1;
        // A channel that carries the demo's key relabels the demo item with its name and state
        // instead of adding a second item with the same key.
        if (demoIndex >= 0 && channelKey == demoKey) {
            index = demoIndex;
            list.items[std::size_t(index)].text = text;
        } else {
            index = list.add(text, channelKey);
        }
        if (channelKey == key) {
            list.current = index;
            if (!selected)
                selected = each;
        }
    }

    bool absentPort = false;
    // The followed key matched no listed channel. A serial port missing from the port list only
    // gets an explanatory combo tip and leaves the placeholder selected. Otherwise a "not
    // connected" item is appended and selected, except that a port reader skips non-serial keys.
    if (!selected && !key.isEmpty() && key != demoKey) {
        if (key.startsWith(QLatin1String("serial:")) && !available(page, key)) {
            absentPort = true;
            list.tip = QStringLiteral("之前选择的串口当前不可用；连接设备后可重新选择");
        } else if (!hasPanel || key.startsWith(QLatin1String("serial:"))) {
            const QString shown = key.startsWith(QLatin1String("serial:")) ? listedPort(page, key) : key;
            list.current = list.add(shown + QStringLiteral(" · 未建立连接"), key);
        }
    }
    if (!absentPort) {
        if (!demoKey.isEmpty() && key == demoKey)
            list.tip = records ? QStringLiteral("独立 JSON/XML 演示 · 每秒更新 · 不占用串口")
                               : QStringLiteral("本地演示波形 · 50 Hz · 不占用串口");
        else if (!key.isEmpty())
            list.tip = plainToolTip(key); // holds a port or host as it was given
        else if (!demoKey.isEmpty())
            list.tip = QStringLiteral("选择 Demo 预览，或选择已建立的设备连接");
        else
            list.tip = QStringLiteral("从收发页面建立连接后，在这里选择数据来源");
    }
    // refresh runs whenever any channel changes; an unchanged list then costs no combo events.
    if (!list.shownBy(*combo))
        list.showIn(*combo);
    // The binding follows the combo. It is null when no listed channel carries the followed key,
    // and setChannel runs only on an actual change.
    if (selected != page.channel())
        page.setChannel(selected);
}

void FollowedChannels::choose(ControlPage& page, int index)
{
    const QString old = page.followedKey();
    // The key is stored before any demo starts, so the refresh below finds the demo channel. The
    // placeholder yields an empty key.
    page.setFollowedKey(page.instrument()->followedCombo()->itemData(index).toString());
    PageHost* host = page.host();
    Engine* engine = host ? host->engine() : nullptr;
    if (engine) {
        // Starting a demo can throw. The previous key is then restored and the combo rebuilt
        // around it before the error is shown, so the combo never shows a choice the page did not
        // take.
        try {
            if (page.followedKey() == Config::waveformDemo().key())
                engine->waveformDemo();
            else if (page.followedKey() == Config::structuredDemo().key())
                engine->structuredDemo();
        } catch (const std::exception& error) {
            page.setFollowedKey(old);
            refresh(page);
            page.showError(errorText(error));
            return;
        }
    }
    // The host is told only after the combo and the binding reflect the new key.
    refresh(page);
    if (host)
        host->followedChosen(&page);
}

} // namespace vn
