#pragma once

#include <QJsonObject>

namespace vn {

class ControlPage;
class SessionPage;

// The one JSON object a page saves and is restored from. A session page keeps
// its display switches, terminal clipboard options, encoding, splitter sizes,
// filter, frame script and "记录到文件" switch; a control page keeps its instrument's keys plus its
// data source and title. Restoring is lenient: a missing or mistyped key takes
// its default, numbers are clamped, and nothing fails outward.
class PageSettings {
public:
    static constexpr int DefaultPanelHeight = 164;
    static constexpr int MinPanelHeight = 96;
    static constexpr int MaxPanelHeight = 1200;

    static QJsonObject write(const SessionPage& page);
    static void restore(SessionPage& page, const QJsonObject& settings);
    static QJsonObject write(const ControlPage& page);
    static void restore(ControlPage& page, const QJsonObject& settings);

private:
    static void restoreViews(SessionPage& page, const QJsonObject& settings);
};

} // namespace vn
