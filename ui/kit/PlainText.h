#pragma once

#include <QString>

class QLabel;
class QMessageBox;

namespace vn {

// Texts that come from outside the program reach the user's eye only through
// these: names and ports an agent or a device chose, hosts, peers, device
// descriptions, agent tools' names and files, error texts of the system or of
// a peer, agent call summaries, release names. Qt reads a label's, a message
// box's or a tool tip's text as markup as soon as its first line holds
// something that looks like a tag, and then loads every picture the markup
// names, from any file or device (`<img src=/dev/zero>` never ends). Shown
// through here, such a text is the characters it is, and nothing is loaded.

// The longest text a tool tip shows; the rest is cut off with "…". A tip
// wider than a few screens helps nobody and costs its layout every time.
inline constexpr qsizetype kMaxToolTipLength = 4096;

// A tool tip (for setToolTip, item and tab tool tips, QToolTip::showText)
// that shows `text` literally, line breaks and spaces kept. Tool tips have
// no format switch: a text Qt would take for markup is handed over escaped
// inside a paragraph that keeps white space, so it reads the same.
QString plainToolTip(const QString& text);

// A label that shows its text literally, whatever is set on it later.
QLabel* plainLabel(const QString& text = QString(), const QString& objectName = QString());
// The same, its lines wrapped to the width its layout gives it.
QLabel* wrappedLabel(const QString& text = QString(), const QString& objectName = QString());
// Makes a label show its text literally from now on; returns it.
QLabel* makePlain(QLabel* label);
// Makes a message box show its text literally from now on, and the
// informative text it already has (give that first); returns it.
QMessageBox* makePlain(QMessageBox* box);

// A name in a menu entry, a tab or a button: an "&" in it is shown, never
// taken as a mnemonic marker.
QString menuText(QString name);

} // namespace vn
