/*
 * Checks that the recording format's writers and readers agree. Each line built by the append
 * functions is handed back to parseRecord, parseHeaderLine or parseLogEntry and must give back the
 * same fields. Malformed or foreign lines must be refused with a reason and leave the output
 * record untouched. Beside the .rec grammar it also fixes the settings' defaults and their lenient
 * reading from a workspace object, the name template's refusals and expansions, and the .log side:
 * byte escaping, detection of an unfinished UTF-8 tail, local timestamps and entry lines. The two
 * helpers wrap the appending API so that a data row can compare one whole result.
 */
#include "core/Config.h"
#include "core/RecordingFormat.h"
#include "core/RecordingName.h"
#include "core/RecordingSettings.h"
#include "tests/support/ScopedVariable.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

#include <ctime>

using namespace vn;
using namespace vn::recording;

namespace {

// Wraps appendBytesLine into a fresh buffer so a row can inspect one whole line, trailing newline
// included.
QByteArray bytesLine(qint64 ms, char type, const QString& peer, const QByteArray& bytes)
{
    QByteArray out;
    appendBytesLine(out, ms, type, peer, bytes);
    return out;
}

// Returns the escaped text and, when odd is given, stores the count appendEscapedUtf8 returns. The
// escape rows fix which bytes that count covers: NUL, BEL, DEL and each byte of invalid UTF-8
// count, while tab, CR, LF, ESC and escaped well-formed sequences such as C1 controls, bidi
// overrides and the BOM do not.
QByteArray escaped(const QByteArray& bytes, qsizetype* odd = nullptr)
{
    QByteArray out;
    const qsizetype count = appendEscapedUtf8(out, bytes);
    if (odd)
        *odd = count;
    return out;
}

} // namespace

// The recording files' grammar (what writes a line is what reads it back),
// the name template and the workspace's recording settings.
class RecordingFormatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Fixes TZ and calls tzset, so LogClock and QDateTime local times are computed at +08:00. The
    // expected texts with +08:00 below depend on it.
    void initTestCase()
    {
        qputenv("TZ", "Asia/Shanghai");
        tzset();
    }

    // ---- settings

    void settingsDefaults()
    {
        // An empty workspace object yields the defaults: 64 MiB per file, 2048 MiB in all, Append,
        // new pages not recorded, transfer bytes on. fileBytes shifts MiB left by 20, e.g. 64 <<
        // 20 = 67108864.
        const RecordingSettings s = RecordingSettings::fromWorkspace(QJsonObject());
        QCOMPARE(s, RecordingSettings());
        QCOMPARE(s.fileMiB, 64);
        QCOMPARE(s.totalMiB, 2048);
        QCOMPARE(s.existing, ExistingRecording::Append);
        QVERIFY(!s.recordNewPages);
        QVERIFY(s.transferBytes);
        QCOMPARE(s.fileBytes(), qint64(64) << 20);
        QCOMPARE(s.totalBytes(), qint64(2048) << 20);
    }

    // writeTo adds the recording keys to an existing object and leaves others such as mcp_port at
    // 8765. The Number policy is written as "number". Reading the object back with fromWorkspace
    // must give an equal settings value.
    void settingsRoundTrip()
    {
        RecordingSettings s;
        s.folder = QStringLiteral("/data/logs");
        s.nameTemplate = QStringLiteral("{port}-{date}-{time}");
        s.fileMiB = 8;
        s.totalMiB = 100;
        s.existing = ExistingRecording::Number;
        s.recordNewPages = true;
        s.transferBytes = false;
        QJsonObject file{{QStringLiteral("mcp_port"), 8765}};
        s.writeTo(file);
        QCOMPARE(file.value(QStringLiteral("record_new_pages")).toBool(), true);
        QCOMPARE(file.value(QStringLiteral("recording_folder")).toString(), QStringLiteral("/data/logs"));
        QCOMPARE(file.value(QStringLiteral("recording_existing")).toString(), QStringLiteral("number"));
        QCOMPARE(file.value(QStringLiteral("recording_file_mib")).toInt(), 8);
        QCOMPARE(file.value(QStringLiteral("recording_total_mib")).toInt(), 100);
        QCOMPARE(file.value(QStringLiteral("mcp_port")).toInt(), 8765);
        QCOMPARE(RecordingSettings::fromWorkspace(file), s);
    }

    // Each row puts one bad value under one key. A wrong type, zero, a fraction, 1e12, a negative
    // cap, an unknown policy or a blank template is ignored, and the result equals the defaults.
    void settingsLenient_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("size not a number") << "recording_file_mib" << QJsonValue("64");
        QTest::newRow("size zero") << "recording_file_mib" << QJsonValue(0);
        QTest::newRow("size fraction") << "recording_file_mib" << QJsonValue(1.5);
        QTest::newRow("size huge") << "recording_file_mib" << QJsonValue(1e12);
        QTest::newRow("cap negative") << "recording_total_mib" << QJsonValue(-5);
        QTest::newRow("policy unknown") << "recording_existing" << QJsonValue("overwrite");
        QTest::newRow("switch a string") << "record_new_pages" << QJsonValue("true");
        QTest::newRow("folder a number") << "recording_folder" << QJsonValue(3);
        QTest::newRow("template blank") << "recording_name_template" << QJsonValue("   ");
    }

    void settingsLenient()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QCOMPARE(RecordingSettings::fromWorkspace(QJsonObject{{key, value}}), RecordingSettings());
    }

    // defaultFolder follows XDG_DATA_HOME when it is set and falls back to HOME/.local/share when
    // it is empty. resolvedFolder gives the default for an unset folder and the chosen path
    // otherwise. Each ScopedVariable lives only within its braced block.
    void defaultFolder()
    {
        {
            const test::ScopedVariable data("XDG_DATA_HOME", "/srv/data-home");
            QCOMPARE(RecordingSettings::defaultFolder(), QStringLiteral("/srv/data-home/Varnelle/recordings"));
            QCOMPARE(RecordingSettings().resolvedFolder(), RecordingSettings::defaultFolder());
        }
        {
            const test::ScopedVariable data("XDG_DATA_HOME", QByteArray());
            const test::ScopedVariable home("HOME", "/home/board");
            QCOMPARE(RecordingSettings::defaultFolder(), QStringLiteral("/home/board/.local/share/Varnelle/recordings"));
        }
        RecordingSettings chosen;
        chosen.folder = QStringLiteral("/mnt/logs");
        QCOMPARE(chosen.resolvedFolder(), QStringLiteral("/mnt/logs"));
    }

    // ---- the name template

    void templateRefused_data()
    {
        // Each row pairs a template with a fragment its refusal must contain. Slashes,
        // backslashes, control characters, unbalanced braces, unknown placeholders, a name of dots
        // only and 121 characters are all refused.
        QTest::addColumn<QString>("nameTemplate");
        QTest::addColumn<QString>("cause");
        QTest::newRow("empty") << "" << "不能为空";
        QTest::newRow("blank") << "   " << "不能为空";
        QTest::newRow("unknown") << "{page}_{host}" << "{host} 不是可用的占位符";
        QTest::newRow("lone open") << "{page" << "没有对应的 }";
        QTest::newRow("lone close") << "page}" << "多余的 }";
        QTest::newRow("slash") << "logs/{page}" << "不能含有 /";
        QTest::newRow("backslash") << "a\\b" << "不能含有 \\";
        QTest::newRow("control") << QStringLiteral("a\tb") << "控制字符";
        QTest::newRow("dots only") << ".." << "不能作为文件名";
        QTest::newRow("too long") << QString(121, QLatin1Char('x')) << "过长";
    }

    // preview of a refused template returns exactly the refusal text, so callers get the reason in
    // place of a name.
    void templateRefused()
    {
        QFETCH(QString, nameTemplate);
        QFETCH(QString, cause);
        const QString refusal = RecordingName::refusal(nameTemplate);
        QVERIFY2(refusal.contains(cause), qPrintable(refusal));
        QCOMPARE(RecordingName::preview(nameTemplate, QDateTime::currentDateTime()), refusal);
    }

    // Page text is made safe for a file name: a slash or control character becomes an underscore,
    // a leading dot or dash gets an underscore prefix, and an empty result becomes "recording".
    // {time} drops the milliseconds, so 16:20:01.123 gives 162001.
    void templateExpanded_data()
    {
        QTest::addColumn<QString>("nameTemplate");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("stem");
        QTest::newRow("default") << "{page}_{date}" << "Board A" << "ttyUSB0" << "Board A_2026-12-14";
        QTest::newRow("every placeholder") << "{kind}-{port}-{date}-{time}" << "p" << "192.168.1.5-9000"
                                           << "serial-192.168.1.5-9000-2026-12-14-162001";
        QTest::newRow("chinese page") << "{page}" << "开发板 甲" << "" << "开发板 甲";
        QTest::newRow("slash in page") << "{page}" << "/dev/ttyUSB0" << "" << "_dev_ttyUSB0";
        QTest::newRow("control in page") << "{page}-x" << "a\nb" << "" << "a_b-x";
        QTest::newRow("hidden") << "{page}" << ".profile" << "" << "_.profile";
        QTest::newRow("option") << "{page}" << "-rf" << "" << "_-rf";
        QTest::newRow("empty page") << "{page}" << "" << "" << "recording";
        QTest::newRow("literal") << "night" << "x" << "" << "night";
    }

    void templateExpanded()
    {
        QFETCH(QString, nameTemplate);
        QFETCH(QString, page);
        QFETCH(QString, port);
        QFETCH(QString, stem);
        QVERIFY(RecordingName::refusal(nameTemplate).isEmpty());
        const QDateTime at(QDate(2026, 12, 14), QTime(16, 20, 1, 123));
        // stem takes the template, a page/port/time triple and the kind that fills {kind}.
        QCOMPARE(RecordingName::stem(nameTemplate, {page, port, at}, QStringLiteral("serial")), stem);
    }

    // 150 characters of 3 UTF-8 bytes each make 450 bytes. stem must cut on a character boundary,
    // leaving MaxStemBytes / 3 whole characters and no partial sequence.
    void stemCutBetweenCharacters()
    {
        const QString page(150, QChar(0x4e2d)); // 3 bytes each in UTF-8
        const QString stem = RecordingName::stem(QStringLiteral("{page}"), {page, {}, QDateTime::currentDateTime()},
                                                 QStringLiteral("serial"));
        QVERIFY(stem.toUtf8().size() <= RecordingName::MaxStemBytes);
        QCOMPARE(stem, QString(RecordingName::MaxStemBytes / 3, QChar(0x4e2d)));
    }

    void preview()
    {
        const QDateTime at(QDate(2026, 12, 14), QTime(16, 20, 1));
        // preview fills the template with a sample page name and shows both file names that one
        // stem produces.
        QCOMPARE(RecordingName::preview(QStringLiteral("{page}_{date}"), at), QStringLiteral("Board A_2026-12-14.log / .rec"));
    }

    // portOf reduces a config to its name part: the last segment of a serial path, "loop" for the
    // loopback port, host-port for the network kinds, and user@host for ssh, or host-port when an
    // ssh port is given instead.
    void portOf_data()
    {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("port");
        QTest::newRow("serial") << QJsonObject{{"kind", "serial"}, {"port", "/dev/ttyUSB0"}} << "ttyUSB0";
        QTest::newRow("by-id") << QJsonObject{{"kind", "serial"}, {"port", "/dev/serial/by-id/usb-FTDI_A-if00"}}
                               << "usb-FTDI_A-if00";
        QTest::newRow("loopback") << QJsonObject{{"kind", "serial"}, {"port", "LOOP://"}} << "loop";
        QTest::newRow("tcp client") << QJsonObject{{"kind", "tcp-client"}, {"host", "192.168.1.5"}, {"network_port", 9000}}
                                    << "192.168.1.5-9000";
        QTest::newRow("tcp server") << QJsonObject{{"kind", "tcp-server"}, {"bind_host", "0.0.0.0"}, {"bind_port", 9001}}
                                    << "0.0.0.0-9001";
        QTest::newRow("udp") << QJsonObject{{"kind", "udp"}, {"bind_host", "127.0.0.1"}, {"bind_port", 7000}}
                             << "127.0.0.1-7000";
        QTest::newRow("ssh") << QJsonObject{{"kind", "ssh"}, {"ssh_host", "board"}, {"ssh_user", "root"}} << "root@board";
        QTest::newRow("ssh port") << QJsonObject{{"kind", "ssh"}, {"ssh_host", "board"}, {"ssh_port", 2222}}
                                  << "board-2222";
    }

    void portOf()
    {
        QFETCH(QJsonObject, config);
        QFETCH(QString, port);
        QCOMPARE(RecordingName::portOf(Config::fromJson(config)), port);
    }

    // ---- .rec

    void bytesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("peer");
        QTest::addColumn<char>("type");
        // A fixed seed makes the largest piece, MaxPieceBytes of random bytes, the same on every
        // run. Its line must still fit within MaxRecordLine.
        QRandomGenerator random(77);
        QByteArray binary(MaxPieceBytes, Qt::Uninitialized);
        for (char& c : binary)
            c = char(random.bounded(256));
        QTest::newRow("line") << QByteArray("boot 1\r\n") << QString() << 'r';
        QTest::newRow("one byte") << QByteArray("\x7e", 1) << QString() << 't';
        QTest::newRow("two bytes") << QByteArray("\x00\xff", 2) << QString() << 'r';
        QTest::newRow("whole piece") << binary << "127.0.0.1:5000" << 'r';
        QTest::newRow("ipv6 peer") << QByteArray("x") << "[::1]:5000" << 'r';
        QTest::newRow("dash peer") << QByteArray("x") << "-" << 't';
        QTest::newRow("odd peer") << QByteArray("x") << "a b/ü%" << 'r';
    }

    void bytesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, peer);
        QFETCH(char, type);
        // The line must end in exactly one newline and fit MaxRecordLine. Its last field must be
        // standard base64, and parsing it, newline removed with chopped(1), must give back the
        // time, type, peer and bytes unchanged.
        const QByteArray line = bytesLine(1765700401123, type, peer, bytes);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QVERIFY(line.size() <= MaxRecordLine);
        // What any base64 decoder reads.
        QCOMPARE(QByteArray::fromBase64(line.mid(line.lastIndexOf(' ') + 1).chopped(1)), bytes);
        Record record;
        QString why;
        QVERIFY2(parseRecord(QByteArrayView(line).chopped(1), record, &why), qPrintable(why));
        QCOMPARE(record.utcMs, qint64(1765700401123));
        QCOMPARE(record.type, type);
        QCOMPARE(record.peer, peer);
        QCOMPARE(record.bytes, bytes);
    }

    void peerWritten_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<QByteArray>("written");
        // A missing peer is written as "-", so a peer that is literally "-" must be escaped as %2D
        // to stay distinct. Space, slash and non-ASCII bytes are percent-escaped from UTF-8, while
        // brackets, colons and dots stay as they are.
        QTest::newRow("none") << QString() << QByteArray("-");
        QTest::newRow("address") << "127.0.0.1:5000" << QByteArray("127.0.0.1:5000");
        QTest::newRow("ipv6") << "[::1]:5000" << QByteArray("[::1]:5000");
        QTest::newRow("dash alone") << "-" << QByteArray("%2D");
        QTest::newRow("space and slash") << "a b/c" << QByteArray("a%20b%2Fc");
        QTest::newRow("non-ascii") << "ü" << QByteArray("%C3%BC");
    }

    void peerWritten()
    {
        QFETCH(QString, peer);
        QFETCH(QByteArray, written);
        QByteArray out;
        appendPeer(out, peer);
        QCOMPARE(out, written);
    }

    void markerRoundTrip()
    {
        // A header object embedded in the Session marker, which must come back equal under
        // "header".
        const QJsonObject header{{QStringLiteral("format"), QLatin1String(FormatName)}, {QStringLiteral("part"), 1}};
        QByteArray out;
        appendMarkerLine(out, 5, QString(), Event::Open, QStringLiteral("已连接"));
        // The newline inside this message must not split the record: four markers give four lines
        // plus an empty piece after the last newline, five in all.
        appendMarkerLine(out, 6, QStringLiteral("10.0.0.2:7"), Event::Lost, QStringLiteral("写入跟不上\n下一行"), 1234);
        appendMarkerLine(out, 7, QString(), Event::Session, QStringLiteral("接着写入"), -1, &header);
        // A 100000-character notice comes back as MaxMessageChars + 1 characters and its line
        // stays under MaxRecordLine, so long messages are cut rather than overflowing a record.
        appendMarkerLine(out, 8, QString(), Event::Notice, QString(100000, QLatin1Char('n')));
        const QList<QByteArray> lines = out.split('\n');
        QCOMPARE(lines.size(), 5);
        QVERIFY(lines.last().isEmpty());
        Record record;
        QVERIFY(parseRecord(lines[0], record));
        QCOMPARE(record.type, 'm');
        QCOMPARE(record.event(), QStringLiteral("open"));
        QCOMPARE(record.message(), QStringLiteral("已连接"));
        // An Open marker written without a byte count carries no "bytes" key, while the Lost
        // marker's 1234 comes back under "bytes".
        QVERIFY(!record.marker.contains(QStringLiteral("bytes")));
        QVERIFY(parseRecord(lines[1], record));
        QCOMPARE(record.peer, QStringLiteral("10.0.0.2:7"));
        QCOMPARE(record.event(), QStringLiteral("lost"));
        QCOMPARE(record.marker.value(QStringLiteral("bytes")).toInteger(), 1234);
        QCOMPARE(record.message(), QStringLiteral("写入跟不上\n下一行"));
        QVERIFY(parseRecord(lines[2], record));
        QCOMPARE(record.marker.value(QStringLiteral("header")).toObject(), header);
        QVERIFY(parseRecord(lines[3], record));
        QCOMPARE(record.message().size(), MaxMessageChars + 1);
        QVERIFY(lines[3].size() < MaxRecordLine);
    }

    void everyEventHasItsKey()
    {
        // Every entry of kEvents must map its Event to its key and back. An unknown key such as
        // "reboot" gives nullopt.
        for (const EventName& name : kEvents) {
            QCOMPARE(eventKey(name.event), QLatin1String(name.key));
            QCOMPARE(eventOf(QString::fromLatin1(name.key)), std::optional<Event>(name.event));
        }
        QCOMPARE(eventOf(u"reboot"), std::nullopt);
    }

    // Rows of lines parseRecord must reject: a missing, signed or 17-digit time; an unknown or
    // multi-letter type; a missing peer or one with a raw slash or a half escape; bad or short
    // base64; a marker that is not a JSON object with an event; a trailing CR; or a line longer
    // than MaxRecordLine.
    void brokenRecords_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no time") << QByteArray(" r - eA==");
        QTest::newRow("signed time") << QByteArray("-5 r - eA==");
        QTest::newRow("time too long") << QByteArray("12345678901234567 r - eA==");
        QTest::newRow("bad type") << QByteArray("5 x - eA==");
        QTest::newRow("type word") << QByteArray("5 rx - eA==");
        QTest::newRow("no peer") << QByteArray("5 r ");
        QTest::newRow("raw peer byte") << QByteArray("5 r a/b eA==");
        QTest::newRow("half escape") << QByteArray("5 r %4 eA==");
        QTest::newRow("bad base64") << QByteArray("5 r - e*A=");
        QTest::newRow("truncated base64") << QByteArray("5 r - eA=");
        QTest::newRow("marker not json") << QByteArray("5 m - {\"event\":");
        QTest::newRow("marker array") << QByteArray("5 m - [1]");
        QTest::newRow("marker without event") << QByteArray("5 m - {\"message\":\"x\"}");
        QTest::newRow("carriage return") << QByteArray("5 r - eA==\r");
        QTest::newRow("too long") << QByteArray("5 r - ") + QByteArray(MaxRecordLine, 'A');
    }

    void brokenRecords()
    {
        QFETCH(QByteArray, line);
        Record record;
        // utcMs is preset to 99 so the check below can prove that a refused line leaves the record
        // untouched and gives a non-empty reason.
        record.utcMs = 99;
        QString why;
        QVERIFY(!parseRecord(line, record, &why));
        QVERIFY(!why.isEmpty());
        QCOMPARE(record.utcMs, qint64(99));
    }

    // A fully filled header must serialise as one "VNREC 1 {…}" line that startsAsRecording
    // recognises, and it must parse back to equal JSON. isText renders the start time as ISO with
    // the +08:00 offset.
    void headerRoundTrip()
    {
        Header header;
        header.program = QStringLiteral("Varnelle 0.15.32");
        header.page = QStringLiteral("Board A");
        header.kind = QStringLiteral("serial");
        header.connection = QStringLiteral("/dev/ttyUSB0");
        header.key = QStringLiteral("serial:/dev/ttyusb0");
        header.config = Config().json();
        header.encoding = QStringLiteral("utf-8");
        header.display = QStringLiteral("text");
        header.started =
            LogClock::isoText(QDateTime(QDate(2026, 12, 14), QTime(16, 20, 1, 123)).toMSecsSinceEpoch());
        header.part = 2;
        header.previous = QStringLiteral("Board A_2026-12-14.rec");
        QByteArray line;
        appendHeaderLine(line, header);
        QVERIFY(line.startsWith("VNREC 1 {"));
        QVERIFY(line.endsWith("}\n"));
        QVERIFY(startsAsRecording(line));
        QString why;
        const std::optional<Header> read = parseHeaderLine(QByteArrayView(line).chopped(1), &why);
        QVERIFY2(read, qPrintable(why));
        QCOMPARE(read->json(), header.json());
        QCOMPARE(header.started, QStringLiteral("2026-12-14T16:20:01.123+08:00"));
    }

    // Plain text, another version, another format, unfinished JSON, or a header longer than
    // MaxHeaderLine are each refused with a reason.
    void foreignHeaders_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("text") << QByteArray("hello");
        QTest::newRow("other version") << QByteArray("VNREC 2 {\"format\":\"varnelle-recording\",\"version\":2}");
        QTest::newRow("other format") << QByteArray("VNREC 1 {\"format\":\"other\",\"version\":1}");
        QTest::newRow("not json") << QByteArray("VNREC 1 {");
        QTest::newRow("too long") << QByteArray("VNREC 1 {\"format\":\"varnelle-recording\",\"version\":1,\"page\":\"")
                                         + QByteArray(MaxHeaderLine, 'x') + "\"}";
    }

    void foreignHeaders()
    {
        QFETCH(QByteArray, line);
        QString why;
        QVERIFY(!parseHeaderLine(line, &why));
        QVERIFY(!why.isEmpty());
    }

    // ---- .log

    void escapes_data()
    {
        // Printable ASCII and well-formed UTF-8 letters and emoji pass unchanged, and a backslash
        // is doubled. Tab, CR and LF get letter escapes. Other controls, DEL, invalid bytes and
        // invisible or format characters (C1, bidi override, line separator, BOM) become one
        // uppercase \xHH per byte.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("odd");
        QTest::newRow("plain") << QByteArray("boot ok") << QByteArray("boot ok") << 0;
        QTest::newRow("backslash") << QByteArray("C:\\x") << QByteArray("C:\\\\x") << 0;
        QTest::newRow("tab and cr") << QByteArray("a\tb\r") << QByteArray("a\\tb\\r") << 0;
        QTest::newRow("colour") << QByteArray("\x1b[31mred") << QByteArray("\\x1B[31mred") << 0;
        QTest::newRow("nul and bell") << QByteArray("a\0\a", 3) << QByteArray("a\\x00\\x07") << 2;
        QTest::newRow("delete") << QByteArray("\x7f") << QByteArray("\\x7F") << 1;
        QTest::newRow("chinese") << QByteArray("温度 25") << QByteArray("温度 25") << 0;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x98\x80") << QByteArray("\xf0\x9f\x98\x80") << 0;
        QTest::newRow("lone continuation") << QByteArray("\x80x") << QByteArray("\\x80x") << 1;
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9!") << QByteArray("caf\\xE9!") << 1;
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QByteArray("\\xC0\\xAF") << 2;
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QByteArray("\\xED\\xA0\\x80") << 3;
        QTest::newRow("unfinished at end") << QByteArray("a\xe4\xb8") << QByteArray("a\\xE4\\xB8") << 2;
        QTest::newRow("c1 control") << QByteArray("\xc2\x85") << QByteArray("\\xC2\\x85") << 0;
        QTest::newRow("bidi override") << QByteArray("a\xe2\x80\xae" "b") << QByteArray("a\\xE2\\x80\\xAEb") << 0;
        QTest::newRow("line separator") << QByteArray("\xe2\x80\xa8") << QByteArray("\\xE2\\x80\\xA8") << 0;
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfx") << QByteArray("\\xEF\\xBB\\xBFx") << 0;
        QTest::newRow("line feed") << QByteArray("a\nb") << QByteArray("a\\nb") << 0;
    }

    void escapes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QFETCH(int, odd);
        qsizetype counted = -1;
        QCOMPARE(escaped(bytes, &counted), text);
        QCOMPARE(counted, qsizetype(odd));
    }

    // unfinishedUtf8 counts the trailing bytes of a sequence that has begun but not ended. A
    // three-byte lead followed by one continuation holds back 2, while a stray continuation byte,
    // complete text and empty input hold back 0.
    void unfinished_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("held");
        QTest::newRow("ascii") << QByteArray("abc") << 0;
        QTest::newRow("whole") << QByteArray("温") << 0;
        QTest::newRow("lead of three") << QByteArray("a\xe6") << 1;
        QTest::newRow("two of three") << QByteArray("a\xe6\xb8") << 2;
        QTest::newRow("three of four") << QByteArray("\xf0\x9f\x98") << 3;
        QTest::newRow("stray continuation") << QByteArray("a\x80") << 0;
        QTest::newRow("empty") << QByteArray() << 0;
    }

    void unfinished()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, held);
        QCOMPARE(unfinishedUtf8(bytes), qsizetype(held));
    }

    void hex()
    {
        QByteArray out;
        // appendHex writes "HEX " followed by each byte as two uppercase hex digits, separated by
        // spaces.
        appendHex(out, QByteArray("\x7e\x01\xff", 3));
        QCOMPARE(out, QByteArray("HEX 7E 01 FF"));
    }

    void stamps()
    {
        LogClock clock;
        QRandomGenerator random(7);
        qint64 ms = QDateTime(QDate(2026, 3, 1), QTime(0, 0)).toMSecsSinceEpoch();
        // 2000 random steps of 1 ms to 90 s from a fixed seed. Each stamp must add exactly
        // StampLength characters after the existing content and match QDateTime's local rendering.
        for (int k = 0; k < 2000; ++k) {
            ms += random.bounded(1, 90000);
            QByteArray out = "x";
            clock.appendStamp(out, ms);
            QCOMPARE(out.size(), 1 + StampLength);
            QCOMPARE(QString::fromLatin1(out.mid(1)),
                     QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")));
        }
        const qint64 midnight = QDateTime(QDate(2026, 12, 15), QTime(0, 0)).toMSecsSinceEpoch();
        // localDate splits days at local midnight: one millisecond before belongs to the previous
        // day. startedText adds the offset after a space.
        QCOMPARE(LogClock::localDate(midnight - 1), QDate(2026, 12, 14));
        QCOMPARE(LogClock::localDate(midnight), QDate(2026, 12, 15));
        QCOMPARE(LogClock::startedText(midnight + 5), QStringLiteral("2026-12-15 00:00:00.005 +08:00"));
    }

    // appendEntryStart writes the local stamp, the direction (RX, TX or !!) and the peer in
    // brackets, escaped (a space becomes \x20), then a space. parseLogEntry splits that back out.
    // The ms of day for 16:20:01.123 is ((16·60+20)·60+1)·1000+123 = 58801123.
    void entries()
    {
        LogClock clock;
        const qint64 ms = QDateTime(QDate(2026, 12, 14), QTime(16, 20, 1, 123)).toMSecsSinceEpoch();
        QByteArray out;
        appendEntryStart(out, clock, ms, Direction::Received, QStringLiteral("[::1]:5000"));
        out.append("hello world");
        LogEntry entry;
        QVERIFY(parseLogEntry(out, entry));
        QCOMPARE(entry.date, QDate(2026, 12, 14));
        QCOMPARE(entry.msOfDay, ((16 * 60 + 20) * 60 + 1) * 1000 + 123);
        QCOMPARE(entry.direction, QByteArrayView("RX"));
        QCOMPARE(entry.peer, QByteArrayView("[::1]:5000"));
        QCOMPARE(entry.text, QByteArrayView("hello world"));
        out.clear();
        // A Loss entry with no peer writes no brackets, and its parsed peer is empty.
        appendEntryStart(out, clock, ms, Direction::Loss, QString());
        out.append("丢失");
        QVERIFY(parseLogEntry(out, entry));
        QCOMPARE(entry.direction, QByteArrayView("!!"));
        QVERIFY(entry.peer.isEmpty());
        QCOMPARE(entry.text, QByteArrayView("丢失"));
        out.clear();
        appendEntryStart(out, clock, ms, Direction::Sent, QStringLiteral("a b"));
        QCOMPARE(out, QByteArray("2026-12-14 16:20:01.123 TX [a\\x20b] "));
    }

    // Comment lines, empty lines, continuation lines, an invalid month, an unknown direction and a
    // truncated stamp must not parse as entries.
    void notEntries_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("comment") << QByteArray("# Varnelle 0.15.32 记录");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("continuation") << QByteArray("rest of a line");
        QTest::newRow("bad month") << QByteArray("2026-13-14 16:20:01.123 RX x");
        QTest::newRow("bad direction") << QByteArray("2026-12-14 16:20:01.123 XX x");
        QTest::newRow("truncated") << QByteArray("2026-12-14 16:20:0");
    }

    void notEntries()
    {
        QFETCH(QByteArray, line);
        LogEntry entry;
        QVERIFY(!parseLogEntry(line, entry));
    }

    void logHeader()
    {
        Header header;
        header.program = QStringLiteral("Varnelle 0.15.32");
        header.page = QStringLiteral("Board A");
        header.encoding = QStringLiteral("utf-8");
        header.display = QStringLiteral("text");
        Config config;
        config.port = QStringLiteral("/dev/ttyUSB0");
        QByteArray out;
        const qint64 ms = QDateTime(QDate(2026, 12, 14), QTime(16, 20, 1, 123)).toMSecsSinceEpoch();
        // The .log header is a set of "# " lines giving program, page, connection text, encoding
        // and start time with its offset. A default Config with only its port set is described
        // with 115200 8N1.
        appendLogHeader(out, header, connectionText(config), ms);
        QCOMPARE(QString::fromUtf8(out), QStringLiteral("# Varnelle 0.15.32 记录\n"
                                                        "# 页面: Board A\n"
                                                        "# 连接: 串口 /dev/ttyUSB0 115200 8N1\n"
                                                        "# 编码: utf-8\n"
                                                        "# 开始: 2026-12-14 16:20:01.123 +08:00\n"));
    }
};

QTEST_GUILESS_MAIN(RecordingFormatTest)
#include "RecordingFormatTest.moc"
