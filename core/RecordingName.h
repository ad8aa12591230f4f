#pragma once

#include <QDateTime>
#include <QString>

#include <array>

namespace vn {

struct Config;

// What a recording's file name is made of: the template the user wrote and
// what its placeholders stand for.
struct RecordingNameParts {
    QString page;   // the page's name
    QString port;   // the serial port or the host (portOf)
    QDateTime at;   // local time the part starts
};

// The name template of recording files: literal text and placeholders in
// braces. A template is checked where it is set (refusal) and expanded into
// the stem both files of a part share ("<stem>.log", "<stem>.rec").
class RecordingName {
public:
    struct Placeholder {
        const char* key;         // "{page}"
        const char* description; // UTF-8, as the settings page lists it
    };
    static constexpr std::array<Placeholder, 5> Placeholders{{
        {"{page}", "页面名称"},
        {"{port}", "串口或主机（如 ttyUSB0、192.168.1.5-9000）"},
        {"{kind}", "连接类型（serial、tcp-client、tcp-server、udp、ssh）"},
        {"{date}", "日期（2026-12-14）"},
        {"{time}", "时间（162001）"},
    }};
    static constexpr int MaxTemplateLength = 120;
    // A stem leaves room under the system's 255-byte limit for "-NNNN.log".
    static constexpr int MaxStemBytes = 200;

    // Why the template cannot name files, in the user's words; empty when it
    // can. Unknown placeholders, a lone brace, a '/' (files go into the chosen
    // folder, not below it), control characters and a template that names no
    // file at all are refused.
    static QString refusal(const QString& nameTemplate);
    // The stem for `parts`. Each placeholder's text is made safe for a file
    // name first ('/' and control characters become '_'); a stem that would
    // start with '.' or '-' gets a '_' before it, one too long is cut at a
    // character, and an empty one is "recording". Assumes refusal() is empty.
    static QString stem(const QString& nameTemplate, const RecordingNameParts& parts, const QString& kind);
    // The file names the template gives for a sample page at `at`, as the
    // settings page shows them: "Board A_2026-12-14.log / .rec"; or the
    // refusal.
    static QString preview(const QString& nameTemplate, const QDateTime& at);

    // The port or host of a connection as {port} writes it: a serial port's
    // device name without its folder ("ttyUSB0"; "loop" for the loopback), a
    // TCP client's host and port, a server's or a UDP socket's bound address
    // and port ("0.0.0.0-9001"), an SSH login ("user@host").
    static QString portOf(const Config& config);
};

} // namespace vn
