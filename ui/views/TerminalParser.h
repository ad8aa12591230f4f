#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>

namespace vn {

class StreamDecoder;
class TerminalScreen;

// Turns received bytes into operations on a TerminalScreen: decodes them with
// a StreamDecoder (a character split across two deliveries is decoded whole)
// and interprets control characters and escape sequences. The state lasts
// across feeds, so a sequence split between deliveries is read whole.
// What the host asks to be told (the cursor's position) the screen answers.
//
// Sequences are read by a state machine driven by a table of (state, class of
// the code unit) -> (action, next state). A control sequence's parameters are
// read into a fixed array as they arrive and handed to the screen as a span:
// nothing is allocated per code unit or per sequence.
class TerminalParser {
public:
    // An open sequence (ESC included) is abandoned beyond these many code
    // units, and what follows it is ordinary input again.
    static constexpr int kSequenceLimit = 128;
    static constexpr int kOscLimit = 4096;
    // A control sequence within kSequenceLimit holds at most this many
    // parameters: ESC, "[" and the final leave room for 126 digits and
    // separators, so 127 parameters.
    static constexpr int kParameterLimit = kSequenceLimit - 1;

    explicit TerminalParser(TerminalScreen& screen);
    ~TerminalParser();
    TerminalParser(const TerminalParser&) = delete;
    TerminalParser& operator=(const TerminalParser&) = delete;

    // Chooses the decoder (unknown names decode as UTF-8) and forgets any open
    // sequence. The screen is not touched.
    void reset(const QString& encoding);
    void feed(const QByteArray& bytes);
    void feedText(QStringView text);

    bool insideSequence() const { return m_state != State::Ground; }

    // The states of the machine. Only control sequences ("ESC [") carry
    // parameters; a character set designation ("ESC (" and its kin) or a
    // line mark ("ESC #") waits for one more code unit; an operating system
    // command ("ESC ]") or a device control string ("ESC P") is read to its
    // end and dropped.
    enum class State : quint8 {
        Ground,
        Escape,           // after ESC
        EscIntermediate,  // after ESC and one of 0x20..0x2F
        CsiEntry,         // after ESC [, before any parameter text
        CsiParam,         // reading a parameter's digits
        CsiSkip,          // the parameter holds something that is no digit: it counts 0
        CsiIntermediate,  // after an intermediate: only the final is read
        OscString,        // after ESC ] (or P, X, ^, _)
        Count
    };

private:
    qsizetype sequence(QStringView text, qsizetype at);
    qsizetype quickCsi(QStringView text, qsizetype at);
    void execute(char16_t control);
    void dispatchCsi(char16_t final);

    TerminalScreen& m_screen;
    std::unique_ptr<StreamDecoder> m_decoder;
    QString m_text;   // what the last bytes decoded to; its storage is used again
    State m_state = State::Ground;
    int m_length = 0;           // code units of the open sequence, ESC included
    int m_limit = kSequenceLimit;
    char16_t m_marker = 0;        // the parameters began with "?", ">", "=" or "<"
    char16_t m_intermediate = 0;  // the last of 0x20..0x2F in the sequence
    bool m_oscEscape = false;   // the OSC's last code unit was ESC
    int m_count = 0;            // parameters complete
    int m_value = 0;            // the parameter being read
    std::array<int, kParameterLimit> m_parameters{};
};

} // namespace vn
