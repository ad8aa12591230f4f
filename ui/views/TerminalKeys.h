#pragma once

#include <QByteArray>
#include <QString>
#include <Qt>

namespace vn {

// The bytes a key press sends to the host (always UTF-8 for text). Empty when
// the key sends nothing. Alt does not prefix ESC. `applicationCursor`: the
// host asked for the application cursor keys (ESC [?1h), and the arrows
// without modifiers send ESC O and their letter.
QByteArray terminalKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text,
                            bool applicationCursor = false);

} // namespace vn
