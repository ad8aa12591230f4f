#pragma once

#include "core/LineEnding.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class QMenu;

namespace vn {

class SessionPage;
class SendBar;

// Named snapshots of a sender: the text and its three send options. One list
// for the whole program, held by the root window and saved in the workspace.
class PacketTemplates {
public:
    static QJsonObject capture(const SendBar& sender, const QString& name);
    static void apply(SendBar& sender, const QJsonObject& entry);
    // A template's line ending: "newline" holds its position in the
    // line-ending table, 0 (none) when absent; none for a number off it.
    static std::optional<LineEnding> storedLineEnding(const QJsonObject& entry);

    // Checks every element; an empty text when the array may replace the list.
    static QString validate(const QJsonArray& templates);
    // Reads a template file; the message of why it cannot be used, else empty.
    static QString read(const QString& path, QJsonArray* templates);
    // Writes the list as an indented JSON array, replacing the target only when
    // whole; the system's error text, else empty.
    static QString write(const QJsonArray& templates, const QString& path);

    // Replace the shared list from a file, or write it to one; a failure is
    // shown through the page's window and changes nothing.
    static bool importFrom(SessionPage& page, const QString& path);
    static bool exportTo(SessionPage& page, const QString& path);

    // The template button's menu: the templates, then save, import and export.
    static void fillMenu(QMenu& menu, SessionPage& page);

private:
    static void saveCurrent(SessionPage& page);
    static void importFile(SessionPage& page);
    static void exportFile(SessionPage& page);
};

} // namespace vn
