#include "ui/views/TerminalParser.h"

#include "core/StreamDecoder.h"
#include "ui/views/TerminalScreen.h"

#include <algorithm>
#include <span>

namespace vn {

namespace {

using State = TerminalParser::State;

// What a code unit is to the machine.
enum class Class : quint8 {
    Control,        // C0 but ESC, BEL, CAN and SUB
    Bel,
    Esc,
    Cancel,         // CAN and SUB
    Digit,
    Semicolon,
    Question,
    Marker,         // < = >
    Intermediate,   // 0x20..0x2F
    Colon,
    Final,          // 0x40..0x7E but [ \ ]
    OpenBracket,
    Backslash,
    CloseBracket,
    Delete,
    Other,          // everything above DEL
    Count
};

enum class Action : quint8 {
    Ignore,
    Print,
    Execute,
    Enter,          // ESC: a sequence opens
    EscDispatch,
    EscCollect,     // ESC and an intermediate: one more unit ends it
    EscIntermediateDispatch,
    CsiEnter,
    OscEnter,
    Question,
    Marker,
    CsiIntermediate,
    Digit,
    Separator,
    Skip,           // the parameter counts 0
    CsiDispatch,
    OscPut,
    OscEsc,
    OscBackslash,   // ends the OSC after ESC
    OscEnd,
};

struct Transition {
    Action action = Action::Ignore;
    State next = State::Ground;
};

constexpr int kStates = int(State::Count);
constexpr int kClasses = int(Class::Count);
using Table = std::array<std::array<Transition, kClasses>, kStates>;

constexpr Class classOfAscii(char16_t u)
{
    if (u == 0x1B)
        return Class::Esc;
    if (u == 0x07)
        return Class::Bel;
    if (u == 0x18 || u == 0x1A)
        return Class::Cancel;
    if (u < 0x20)
        return Class::Control;
    if (u < 0x30)
        return Class::Intermediate;
    if (u >= u'0' && u <= u'9')
        return Class::Digit;
    if (u == u';')
        return Class::Semicolon;
    if (u == u'?')
        return Class::Question;
    if (u == u':')
        return Class::Colon;
    if (u < 0x40)
        return Class::Marker;
    if (u == u'[')
        return Class::OpenBracket;
    if (u == u'\\')
        return Class::Backslash;
    if (u == u']')
        return Class::CloseBracket;
    if (u < 0x7F)
        return Class::Final;
    if (u == 0x7F)
        return Class::Delete;
    return Class::Other;
}

constexpr std::array<Class, 128> kAscii = [] {
    std::array<Class, 128> classes{};
    for (char16_t u = 0; u < 128; ++u)
        classes[u] = classOfAscii(u);
    return classes;
}();

Class classOf(char16_t u)
{
    return u < 128 ? kAscii[u] : Class::Other;
}

constexpr Table makeTable()
{
    Table t{};
    auto row = [&t](State s) -> std::array<Transition, kClasses>& { return t[size_t(s)]; };
    auto all = [&](State s, Action a, State next) {
        for (Transition& cell : row(s))
            cell = {a, next};
    };
    auto set = [&](State s, Class c, Action a, State next) { row(s)[size_t(c)] = {a, next}; };
    auto finals = [&](State s) {
        for (Class c : {Class::Final, Class::OpenBracket, Class::Backslash, Class::CloseBracket})
            set(s, c, Action::CsiDispatch, State::Ground);
    };

    // Everything from 0x20 up prints, C1 included; DEL is ignored, as a
    // VT100 ignores it.
    all(State::Ground, Action::Print, State::Ground);
    set(State::Ground, Class::Delete, Action::Ignore, State::Ground);
    set(State::Ground, Class::Control, Action::Execute, State::Ground);
    set(State::Ground, Class::Bel, Action::Execute, State::Ground);
    set(State::Ground, Class::Cancel, Action::Execute, State::Ground);
    set(State::Ground, Class::Esc, Action::Enter, State::Escape);

    // ESC and one code unit; anything unknown (ESC, CAN and SUB included)
    // drops both. A control character is done as a VT100 does it, and the
    // sequence goes on after it.
    all(State::Escape, Action::EscDispatch, State::Ground);
    set(State::Escape, Class::Control, Action::Execute, State::Escape);
    set(State::Escape, Class::Bel, Action::Execute, State::Escape);
    set(State::Escape, Class::OpenBracket, Action::CsiEnter, State::CsiEntry);
    set(State::Escape, Class::CloseBracket, Action::OscEnter, State::OscString);
    set(State::Escape, Class::Intermediate, Action::EscCollect, State::EscIntermediate);

    // A designation or a line mark takes one more unit, whatever it is.
    all(State::EscIntermediate, Action::EscIntermediateDispatch, State::Ground);

    // Inside a control sequence every code unit that is no final is part of
    // it, ESC, CAN and SUB included; one that is no digit, separator or
    // leading marker makes its parameter count 0. The other controls are
    // done where they stand, as a VT100 does.
    auto controls = [&](State s) {
        set(s, Class::Control, Action::Execute, s);
        set(s, Class::Bel, Action::Execute, s);
    };
    all(State::CsiEntry, Action::Skip, State::CsiSkip);
    set(State::CsiEntry, Class::Digit, Action::Digit, State::CsiParam);
    set(State::CsiEntry, Class::Semicolon, Action::Separator, State::CsiParam);
    set(State::CsiEntry, Class::Question, Action::Question, State::CsiParam);
    set(State::CsiEntry, Class::Marker, Action::Marker, State::CsiParam);
    set(State::CsiEntry, Class::Intermediate, Action::CsiIntermediate, State::CsiIntermediate);
    controls(State::CsiEntry);
    finals(State::CsiEntry);

    all(State::CsiParam, Action::Skip, State::CsiSkip);
    set(State::CsiParam, Class::Digit, Action::Digit, State::CsiParam);
    set(State::CsiParam, Class::Semicolon, Action::Separator, State::CsiParam);
    set(State::CsiParam, Class::Intermediate, Action::CsiIntermediate, State::CsiIntermediate);
    controls(State::CsiParam);
    finals(State::CsiParam);

    all(State::CsiSkip, Action::Ignore, State::CsiSkip);
    set(State::CsiSkip, Class::Semicolon, Action::Separator, State::CsiParam);
    set(State::CsiSkip, Class::Intermediate, Action::CsiIntermediate, State::CsiIntermediate);
    controls(State::CsiSkip);
    finals(State::CsiSkip);

    // An intermediate counts when the final follows it; one that parameter
    // text follows (a minus sign) only makes its parameter unreadable.
    all(State::CsiIntermediate, Action::Skip, State::CsiSkip);
    set(State::CsiIntermediate, Class::Semicolon, Action::Separator, State::CsiParam);
    set(State::CsiIntermediate, Class::Intermediate, Action::CsiIntermediate, State::CsiIntermediate);
    controls(State::CsiIntermediate);
    finals(State::CsiIntermediate);

    // The content (window titles, device control strings and the like) is
    // never shown.
    all(State::OscString, Action::OscPut, State::OscString);
    set(State::OscString, Class::Esc, Action::OscEsc, State::OscString);
    set(State::OscString, Class::Backslash, Action::OscBackslash, State::OscString);
    set(State::OscString, Class::Bel, Action::OscEnd, State::Ground);
    return t;
}

constexpr Table kTable = makeTable();

} // namespace

TerminalParser::TerminalParser(TerminalScreen& screen) : m_screen(screen)
{
    reset(QStringLiteral("utf-8"));
}

TerminalParser::~TerminalParser() = default;

void TerminalParser::reset(const QString& encoding)
{
    m_decoder = std::make_unique<StreamDecoder>(encoding);
    m_state = State::Ground;
    m_length = 0;
}

void TerminalParser::feed(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return;
    m_decoder->decodeInto(bytes, m_text);
    feedText(m_text);
}

void TerminalParser::feedText(QStringView text)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        if (m_state != State::Ground) {
            i = sequence(text, i);
            continue;
        }
        const char16_t u = text[i].unicode();
        switch (kTable[size_t(State::Ground)][size_t(classOf(u))].action) {
        case Action::Print:
            // The screen prints the whole run up to the next control at once.
            i += m_screen.printText(text.sliced(i));
            continue;
        case Action::Enter: {
            const qsizetype end = quickCsi(text, i);
            if (end > i) {
                i = end;
                continue;
            }
            m_state = State::Escape;
            m_length = 1;
            break;
        }
        default:
            execute(u);
            break;
        }
        ++i;
    }
}

void TerminalParser::execute(char16_t control)
{
    switch (control) {
    case u'\r':
        m_screen.carriageReturn();
        break;
    case u'\n':
    case 0x0B:   // VT and FF move as LF does
    case 0x0C:
        m_screen.lineFeed();
        break;
    case 0x0E:
        m_screen.shiftOut();
        break;
    case 0x0F:
        m_screen.shiftIn();
        break;
    case 0x08:
        m_screen.backspace();
        break;
    case u'\t':
        m_screen.tab();
        break;
    default:
        break;   // the other controls do nothing
    }
}

// Most sequences are a control sequence whole in the text at hand: decimal
// parameters, perhaps a leading "?", and a final. Such a one is read here in
// one go, as the machine would read it; anything else (an intermediate, a
// control inside, the text ending first) is left to the machine, from its
// ESC. Returns where the text goes on after it, or `at` when it was left.
qsizetype TerminalParser::quickCsi(QStringView text, qsizetype at)
{
    const qsizetype n = std::min<qsizetype>(text.size(), at + kSequenceLimit);
    qsizetype j = at + 1;
    if (j >= n || text[j].unicode() != u'[')
        return at;
    ++j;
    char16_t marker = 0;
    if (j < n && text[j].unicode() == u'?') {
        marker = u'?';
        ++j;
    }
    int count = 0;
    int value = 0;
    for (; j < n; ++j) {
        const char16_t u = text[j].unicode();
        if (u >= u'0' && u <= u'9') {
            value = std::min(value * 10 + (u - u'0'), 65535);
        } else if (u == u';') {
            m_parameters[size_t(count++)] = value;
            value = 0;
        } else if (u == u'm' && marker == 0) {
            // SGR, the most frequent of all, straight to the pen.
            m_parameters[size_t(count++)] = value;
            m_screen.sgr(std::span<const int>(m_parameters.data(), size_t(count)));
            return j + 1;
        } else if (u >= 0x40 && u <= 0x7E) {
            m_count = count;
            m_value = value;
            m_marker = marker;
            m_intermediate = 0;
            dispatchCsi(u);
            return j + 1;
        } else {
            return at;
        }
    }
    return at;
}

// Runs the machine from `at` while a sequence is open; returns where the
// ground state begins again (or the end of the text).
qsizetype TerminalParser::sequence(QStringView text, qsizetype at)
{
    const qsizetype n = text.size();
    while (at < n && m_state != State::Ground) {
        const char16_t u = text[at++].unicode();
        const Transition t = kTable[size_t(m_state)][size_t(classOf(u))];
        if (++m_length > m_limit && t.action != Action::CsiDispatch) {
            m_state = State::Ground;   // abandoned: what follows is input again
            break;
        }
        m_state = t.next;
        switch (t.action) {
        case Action::Ignore:
        case Action::OscEnd:
            break;
        case Action::Print:
        case Action::Enter:
            Q_UNREACHABLE();   // the ground state is fed by feedText
            break;
        case Action::Execute:
            execute(u);
            break;
        case Action::EscDispatch:
            if (u == u'P' || u == u'X' || u == u'^' || u == u'_') {
                // A device control string and its kin are read as an OSC is.
                m_state = State::OscString;
                m_limit = kOscLimit;
                m_oscEscape = false;
                break;
            }
            m_screen.escape(QChar(u));
            break;
        case Action::EscCollect:
            m_limit = kSequenceLimit;
            m_intermediate = u;
            break;
        case Action::EscIntermediateDispatch:
            m_screen.escape(QChar(m_intermediate), QChar(u));
            break;
        case Action::CsiEnter:
            m_limit = kSequenceLimit;
            m_marker = 0;
            m_intermediate = 0;
            m_count = 0;
            m_value = 0;
            break;
        case Action::OscEnter:
            m_limit = kOscLimit;
            m_oscEscape = false;
            break;
        case Action::Question:
        case Action::Marker:
            m_marker = u;
            break;
        case Action::CsiIntermediate:
            m_intermediate = u;
            break;
        case Action::Digit:
            // A huge count is capped, so no count can overflow the cursor
            // arithmetic.
            m_value = std::min(m_value * 10 + (u - u'0'), 65535);
            break;
        case Action::Separator:
            // The length limit keeps the count within the array.
            Q_ASSERT(m_count + 1 < kParameterLimit);
            m_parameters[size_t(m_count++)] = m_value;
            m_value = 0;
            m_intermediate = 0;
            break;
        case Action::Skip:
            m_value = 0;
            m_intermediate = 0;
            break;
        case Action::CsiDispatch:
            dispatchCsi(u);
            break;
        case Action::OscPut:
            m_oscEscape = false;
            break;
        case Action::OscEsc:
            m_oscEscape = true;
            break;
        case Action::OscBackslash:
            if (m_oscEscape)
                m_state = State::Ground;
            m_oscEscape = false;
            break;
        }
    }
    return at;
}

void TerminalParser::dispatchCsi(char16_t final)
{
    m_parameters[size_t(m_count++)] = m_value;
    const bool modes = m_marker == u'?' && (final == u'h' || final == u'l');
    // Outside the private modes a leading "?" makes the first parameter
    // unreadable, and an unreadable parameter counts 0.
    if (m_marker == u'?' && !modes)
        m_parameters[0] = 0;
    m_screen.csi(QChar(final), std::span<const int>(m_parameters.data(), size_t(m_count)), m_marker,
                 m_intermediate);
}

} // namespace vn
