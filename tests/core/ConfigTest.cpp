/*
 * Checks Config's JSON form, its validation messages, its identity keys and its built-in demo
 * presets. Defaults and unusual values must survive a round trip through json() and fromJson(),
 * and fields of the wrong JSON type fall back to their defaults instead of being coerced. The
 * validate rows feed JSON through fromJson() and then validate(), comparing the refusal text word
 * for word. An empty expected message means the config passes. validationError turns the thrown
 * exception into that text.
 */
#include "core/Config.h"
#include "tests/support/ChannelConfigs.h"

#include <QJsonDocument>
#include <QTest>

using vn::Config;
using vn::test::serialOn;

namespace {

// Returns the text of whatever std::exception validate() throws, or an empty QString when it
// returns normally, so passing rows can expect QString().
QString validationError(const Config& c)
{
    try {
        c.validate();
    } catch (const std::exception& e) {
        return vn::errorText(e);
    }
    return QString();
}

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaultsRoundTrip()
    {
        const Config c;
        // Pins the default object at 19 keys, so adding or dropping a field in Config has to
        // change this count too.
        QCOMPARE(c.json().size(), 19);
        QCOMPARE(Config::fromJson(c.json()), c);
        // An empty object yields the defaults, so every absent key falls back to its default
        // value.
        QCOMPARE(Config::fromJson(QJsonObject()), c);
        // Non-default kind, fractional stopbits, a non-ASCII name and a path are set to show that
        // each survives the round trip unchanged.
        Config odd;
        odd.kind = QStringLiteral("ssh");
        odd.stopbits = 1.5;
        odd.dtr = true;
        odd.ssh_port = 2222;
        odd.name = QStringLiteral("实验箱");
        odd.recording_file = QStringLiteral("/data/night.rec");
        QCOMPARE(Config::fromJson(odd.json()), odd);
    }

    void fromJsonWrongTypes()
    {
        // Each value is of the wrong JSON type or does not fit: a string baudrate, an integer dtr,
        // a numeric name, a fractional bytesize, a network_port of 2^32 and a null kind.
        const QJsonObject o = QJsonDocument::fromJson(
            R"({"baudrate":"9600","dtr":1,"name":5,"bytesize":7.5,"network_port":4294967296,
                "ssh_port":22,"stopbits":2,"kind":null,"bind_port":-1})").object();
        const Config c = Config::fromJson(o);
        // Wrongly typed fields keep their defaults, 115200 here, rather than being converted from
        // the string "9600".
        QCOMPARE(c.baudrate, 115200);
        QCOMPARE(c.dtr, false);
        QCOMPARE(c.name, QString());
        // 7.5 is not truncated to 7; the default 8 stays.
        QCOMPARE(c.bytesize, 8);
        // 4294967296 does not fit and is not wrapped, so the default 9000 remains.
        QCOMPARE(c.network_port, 9000);
        QCOMPARE(c.ssh_port, 22);
        QCOMPARE(c.stopbits, 2.0);
        QCOMPARE(c.kind, QStringLiteral("serial"));
        // An out-of-range but well-typed -1 is taken as is; ranges are left to validate().
        QCOMPARE(c.bind_port, -1);
    }

    // Each row pairs the JSON fields with the exact refusal expected, or with an empty string when
    // validate() must pass.
    void validate_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<QString>("message");
        const QString kindMsg =
            QStringLiteral("不支持的连接协议：“%1”不是可选值；可选：serial、tcp-client、tcp-server、udp、ssh、playback、demo");
        const QString portMsg = QStringLiteral("请先选择串口，NULL 表示尚未选择");
        // The line settings' refusal names the setting and, for the closed
        // ones, what it may be.
        const QString lineMsg = QStringLiteral("串口参数无效，请检查波特率、数据位、校验、停止位和流控：");
        // The ports' and the SSH target's refusals name the value and its range.
        const QString netMsg = QStringLiteral("网络端口无效：");
        const QString sshMsg = QStringLiteral("SSH 主机、用户名或端口无效：");
        auto j = [](const char* text) { return QJsonDocument::fromJson(text).object(); };
        // The default kind is serial and the default port is refused, so an empty object fails on
        // the port.
        QTest::newRow("empty object") << QJsonObject() << portMsg;
        // Kind matching is case-sensitive: "Serial" is refused and quoted back as given.
        QTest::newRow("capital kind") << j(R"({"kind":"Serial","port":"COM3"})") << kindMsg.arg("Serial");
        QTest::newRow("unknown kind") << j(R"({"kind":"http"})") << kindMsg.arg("http");
        // NULL is matched regardless of case, and a port of spaces alone is refused too. The
        // padded " NULL " on the next line passes, so the NULL match is made on the text as given.
        QTest::newRow("null mixed case") << j(R"({"port":"nUlL"})") << portMsg;
        QTest::newRow("blank port") << j(R"({"port":"   "})") << portMsg;
        QTest::newRow("padded null passes") << j(R"({"port":" NULL "})") << QString();
        QTest::newRow("serial ok") << j(R"({"port":"/dev/ttyUSB0"})") << QString();
        // The baud range 1..12000000 is inclusive; 12000000 passes while 12000001 and 0 are
        // refused.
        QTest::newRow("max baud") << j(R"({"port":"x","baudrate":12000000})") << QString();
        QTest::newRow("baud too high") << j(R"({"port":"x","baudrate":12000001})") << lineMsg + "波特率 12000001 不在 1..12000000 之内";
        QTest::newRow("baud zero") << j(R"({"port":"x","baudrate":0})") << lineMsg + "波特率 0 不在 1..12000000 之内";
        // Stop bits come from a closed set of 1, 1.5 and 2, so 1.25 is refused.
        QTest::newRow("stop 1.25") << j(R"({"port":"x","stopbits":1.25})") << lineMsg + "停止位“1.25”不是可选值；可选：1、1.5、2";
        QTest::newRow("stop 1.5") << j(R"({"port":"x","stopbits":1.5})") << QString();
        // Parity letters are matched in upper case only; "e" is refused.
        QTest::newRow("parity lower") << j(R"({"port":"x","parity":"e"})") << lineMsg + "校验“e”不是可选值；可选：N、E、O、M、S";
        QTest::newRow("flow unknown") << j(R"({"port":"x","flow":"dsrdtr"})") << lineMsg + "流控“dsrdtr”不是可选值；可选：none、rtscts、xonxoff";
        QTest::newRow("bytesize 4") << j(R"({"port":"x","bytesize":4})") << lineMsg + "数据位“4”不是可选值；可选：5、6、7、8";
        // The line settings are checked for a tcp-client kind as well, so a bytesize of 9 is
        // refused there.
        QTest::newRow("tcp bytesize 9") << j(R"({"kind":"tcp-client","bytesize":9})") << lineMsg + "数据位“9”不是可选值；可选：5、6、7、8";
        // A remote network_port must be in 1..65535, while a bind_port may be 0 (next rows), which
        // widens its range to 0..65535.
        QTest::newRow("udp remote 0") << j(R"({"kind":"udp","network_port":0})") << netMsg + "远端端口 network_port 0 不在 1..65535 之内";
        QTest::newRow("remote 70000") << j(R"({"kind":"tcp-client","network_port":70000})")
                                      << netMsg + "远端端口 network_port 70000 不在 1..65535 之内";
        QTest::newRow("bind 0 passes") << j(R"({"kind":"udp","bind_port":0})") << QString();
        QTest::newRow("bind 65536") << j(R"({"kind":"tcp-server","bind_port":65536})") << netMsg + "本地端口 bind_port 65536 不在 0..65535 之内";
        QTest::newRow("bind -1") << j(R"({"kind":"udp","bind_port":-1})") << netMsg + "本地端口 bind_port -1 不在 0..65535 之内";
        // An ssh_port of 0 passes, because the SSH port range starts at 0.
        QTest::newRow("ssh ok") << j(R"({"kind":"ssh","ssh_host":"lab","ssh_port":0})") << QString();
        QTest::newRow("ssh empty host") << j(R"({"kind":"ssh"})") << sshMsg + "SSH 主机为空";
        QTest::newRow("ssh dash host") << j(R"({"kind":"ssh","ssh_host":"-oProxy"})") << sshMsg + "SSH 主机 “-oProxy” 不能以 - 开头";
        QTest::newRow("ssh blank host") << j(R"({"kind":"ssh","ssh_host":"a b"})") << sshMsg + "SSH 主机 “a b” 不能含空白或控制字符";
        // A control character in the quoted value is written as \x with two hex digits, so a tab
        // appears as \x09.
        QTest::newRow("ssh tab host") << j(R"({"kind":"ssh","ssh_host":"a\tb"})") << sshMsg + "SSH 主机 “a\\x09b” 不能含空白或控制字符";
        QTest::newRow("ssh user lf") << j(R"({"kind":"ssh","ssh_host":"a","ssh_user":"x\ny"})") << sshMsg + "用户名 “x\\x0ay” 不能含换行";
        QTest::newRow("ssh dash user") << j(R"({"kind":"ssh","ssh_host":"a","ssh_user":"-l"})") << sshMsg + "用户名 “-l” 不能以 - 开头";
        QTest::newRow("ssh identity cr") << j(R"({"kind":"ssh","ssh_host":"a","ssh_identity":"k\r"})") << sshMsg + "私钥路径 “k\\x0d” 不能含换行";
        QTest::newRow("ssh port 65536") << j(R"({"kind":"ssh","ssh_host":"a","ssh_port":65536})") << sshMsg + "SSH 端口 65536 不在 0..65535 之内";
        // A lone surrogate must not hide the line break after it from the check.
        const QString lone = QString(QChar(0xD800));
        QTest::newRow("ssh host lone surrogate lf")
            << QJsonObject{{"kind", "ssh"}, {"ssh_host", "a" + lone + "\nb"}}
            << sshMsg + "SSH 主机 “a\\ud800\\x0ab” 不能含空白或控制字符";
        QTest::newRow("ssh user lone surrogate lf")
            << QJsonObject{{"kind", "ssh"}, {"ssh_host", "a"}, {"ssh_user", lone + "\n-oProxyCommand=x"}}
            << sshMsg + "用户名 “\\ud800\\x0a-oProxyCommand=x” 不能含换行";
        QTest::newRow("ssh identity lone surrogate cr")
            << QJsonObject{{"kind", "ssh"}, {"ssh_host", "a"}, {"ssh_identity", "k" + lone + "\r"}}
            << sshMsg + "私钥路径 “k\\ud800\\x0d” 不能含换行";
        // A demo kind with any host passes; no demo setting is refused here.
        QTest::newRow("other demo passes") << j(R"({"kind":"demo","host":"mine"})") << QString();
        // A playback's path is looked at here; whether a recording is there,
        // when it opens.
        QTest::newRow("playback no file") << j(R"({"kind":"playback"})")
                                          << QStringLiteral("请选择要回放的记录文件（.rec，或同名的 .log）");
        // The recording path must be absolute, and its extension must be .rec or .log (next rows);
        // the file need not exist for validation.
        QTest::newRow("playback relative") << j(R"({"kind":"playback","recording_file":"night.rec"})")
                                           << QStringLiteral("回放的记录文件需要绝对路径，收到的是 night.rec");
        QTest::newRow("playback no recording")
            << j(R"({"kind":"playback","recording_file":"/data/night.txt"})")
            << QStringLiteral("/data/night.txt 不是记录文件：回放需要 .rec 文件，或与它同名的 .log");
        QTest::newRow("playback log") << j(R"({"kind":"playback","recording_file":"/data/night.log"})") << QString();
    }

    void validate()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(QString, message);
        // The row's fields go through fromJson() first, so the defaults fill every field a row
        // leaves out.
        QCOMPARE(validationError(Config::fromJson(fields)), message);
    }

    void keys()
    {
        QCOMPARE(serialOn(QStringLiteral("COM3")).key(), QStringLiteral("serial:com3"));
        QCOMPARE(serialOn(QStringLiteral("\\\\.\\com3")).key(), serialOn(QStringLiteral("COM3")).key());
        QCOMPARE(serialOn(QStringLiteral("loop://")).key(), QStringLiteral("serial:loop://"));
        Config a = serialOn(QStringLiteral("COM3"));
        // Line settings such as the baud rate are not part of the key.
        a.baudrate = 9600;
        QCOMPARE(a.key(), QStringLiteral("serial:com3"));

        Config ssh;
        ssh.kind = QStringLiteral("ssh");
        ssh.ssh_host = QStringLiteral("Lab-Box");
        ssh.ssh_user = QStringLiteral("pi");
        // The SSH key lower-cases the host but keeps the user as given, so users "pi" and "Pi"
        // give different keys. The default ssh_port shows as 0 and the last field is empty.
        QCOMPARE(ssh.key(), QStringLiteral("ssh:lab-box:pi:0:"));
        Config ssh2 = ssh;
        ssh2.ssh_user = QStringLiteral("Pi");
        QVERIFY(ssh.key() != ssh2.key());

        Config tcp;
        tcp.kind = QStringLiteral("tcp-client");
        QCOMPARE(tcp.key(), QStringLiteral("tcp-client:127.0.0.1:9000:127.0.0.1:9001"));
        // The waveform preset's host appears lower-cased in its key.
        QCOMPARE(Config::waveformDemo().key(), QStringLiteral("demo:waveform-demo:9000:127.0.0.1:9001"));
    }

    void demos()
    {
        QVERIFY(Config::waveformDemo().isWaveformDemo());
        QVERIFY(!Config::waveformDemo().isStructuredDemo());
        QVERIFY(Config::structuredDemo().isStructuredDemo());
        QCOMPARE(Config::waveformDemo().name, QStringLiteral("Demo · 演示波形"));
        QCOMPARE(Config::structuredDemo().name, QStringLiteral("Demo · JSON/XML"));
        // A demo whose host differs from the waveform preset's only in case is not taken for a
        // built-in demo.
        Config other;
        other.kind = QStringLiteral("demo");
        other.host = QStringLiteral("Waveform-Demo");
        QVERIFY(!other.isBuiltinDemo());
    }
};

QTEST_GUILESS_MAIN(ConfigTest)
#include "ConfigTest.moc"
