/*
 * Maps a Qt key press to the bytes an xterm-style host expects: escape sequences for navigation
 * keys, carrying xterm's modifier number when modified, C0 codes for Ctrl with a letter, fixed
 * bytes for a few editing keys, and otherwise the event's text as UTF-8.
 */
#include "ui/views/TerminalKeys.h"

namespace vn {

namespace {

// xterm's modifier number: 1 + Shift 1 + Alt 2 + Ctrl 4 + Meta 8.
int modifierNumber(Qt::KeyboardModifiers m)
{
    // Each modifier adds its own bit, so every combination gives a distinct number from 2 to 16;
    // Shift with Ctrl gives 1 + 1 + 4 = 6.
    return 1 + (m & Qt::ShiftModifier ? 1 : 0) + (m & Qt::AltModifier ? 2 : 0)
           + (m & Qt::ControlModifier ? 4 : 0) + (m & Qt::MetaModifier ? 8 : 0);
}

QByteArray navigation(char final, const char* plain, Qt::KeyboardModifiers m)
{
    // Any modifier replaces the plain form, application cursor mode included: Ctrl+Up sends ESC
    // [1;5A.
    if (m)
        return "\033[1;" + QByteArray::number(modifierNumber(m)) + final;
    return plain;
}

} // namespace

QByteArray terminalKeyBytes(int key, Qt::KeyboardModifiers modifiers, const QString& text, bool applicationCursor)
{
    const Qt::KeyboardModifiers m = modifiers
        & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    switch (key) {
    case Qt::Key_Up:
        return navigation('A', applicationCursor ? "\033OA" : "\033[A", m);
    case Qt::Key_Down:
        return navigation('B', applicationCursor ? "\033OB" : "\033[B", m);
    case Qt::Key_Right:
        return navigation('C', applicationCursor ? "\033OC" : "\033[C", m);
    case Qt::Key_Left:
        return navigation('D', applicationCursor ? "\033OD" : "\033[D", m);
    case Qt::Key_Home:
        return navigation('H', "\033[7~", m);
    case Qt::Key_End:
        return navigation('F', "\033[4~", m);
    case Qt::Key_PageUp:
        return "\033[5~";
    case Qt::Key_PageDown:
        return "\033[6~";
    case Qt::Key_Insert:
        return "\033[2~";
    case Qt::Key_Backtab:
        return "\033[Z";
    case Qt::Key_Tab:
        return m & Qt::ShiftModifier ? QByteArray("\033[Z") : QByteArray("\t");
    default:
        break;
    }
    // Qt's letter key codes are the ASCII capitals, so subtracting 64 gives the C0 code: Ctrl+A is
    // 0x41 - 64 = 0x01.
    if ((m & Qt::ControlModifier) && key >= Qt::Key_A && key <= Qt::Key_Z)
        return QByteArray(1, static_cast<char>(key - 64));
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return "\r";
    case Qt::Key_Backspace:
        return "\x7f";
    case Qt::Key_Delete:
        return "\033[3~";
    case Qt::Key_Escape:
        return "\033";
    default:
        break;
    }
    // A key without text sends nothing.
    return text.toUtf8();
}

} // namespace vn
