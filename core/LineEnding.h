#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace vn {

// What a sender appends to the text it sends: the session sender, the control
// panels with their monitor, and an agent's send_data.
enum class LineEnding { None, Lf, Cr, CrLf };

// One line ending with every name it goes by. The key is what is stored and
// what agents send; the labels are the texts of the three combos that offer it.
struct LineEndingInfo {
    LineEnding ending;
    const char* key;
    const char* bytes;
    const char* senderLabel;       // the session sender's combo
    const char* senderDescription; // its item tool tip and menu text
    const char* monitorLabel;      // the control panel's monitor window
    const char* editorLabel;       // the control editor
    int panelPosition;             // where the control panels list it (panelLineEndings)
};

// Every line ending, in the order of the session sender's combo and of the
// keys in a refusal. A packet template stores its position in this table.
const std::array<LineEndingInfo, 4>& lineEndings();

// The control panels' order, by each row's panelPosition: their default
// (CRLF) first.
const std::array<LineEnding, 4>& panelLineEndings();

const LineEndingInfo& lineEndingInfo(LineEnding ending);
QString lineEndingKey(LineEnding ending);
QByteArray lineEndingBytes(LineEnding ending);
// The keys in table order, or in the order given.
QStringList lineEndingKeys();
QStringList lineEndingKeys(const std::array<LineEnding, 4>& order);

// The line ending of a key, compared exactly; none for any other text.
std::optional<LineEnding> lineEndingFromKey(QStringView key);

// A packet template's "newline": the table position 0..3; a number off the
// list names no line ending.
std::optional<LineEnding> lineEndingFromIndex(int index);
int lineEndingIndex(LineEnding ending);

} // namespace vn
