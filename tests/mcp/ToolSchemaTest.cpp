// The input schema of every tool as agents read it in tools/list, byte for
// byte: the argument rows make it, and a change to a row shows here as the
// change an agent sees.

#include "core/Engine.h"
#include "mcp/McpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>

using namespace vn;

class ToolSchemaTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void schemaAsAgentsReadIt_data()
    {
        QTest::addColumn<QByteArray>("schema");
        QTest::newRow("read_usage_guide") << QByteArray(
            "{\"properties\":{\"topic\":{\"default\":\"overview\",\"enum\":[\"overview\",\"frame_script\"],"
            "\"type\":\"string\"}},\"required\":[],\"type\":\"object\"}");
        QTest::newRow("get_status") << QByteArray(
            "{\"properties\":{},\"required\":[],\"type\":\"object\"}");
        QTest::newRow("list_serial_ports") << QByteArray(
            "{\"properties\":{},\"required\":[],\"type\":\"object\"}");
        QTest::newRow("list_connections") << QByteArray(
            "{\"properties\":{},\"required\":[],\"type\":\"object\"}");
        QTest::newRow("read_events") << QByteArray(
            "{\"properties\":{\"after\":{\"default\":0,\"type\":\"integer\"},"
            "\"channel_id\":{\"description\":\"Exact connection id from list_connections/get_status; not a port n"
            "ame or wildcard.\",\"minLength\":1,\"type\":\"string\"},\"limit\":{\"default\":200,"
            "\"type\":\"integer\"},\"wait_ms\":{\"default\":0,\"type\":\"integer\"}},"
            "\"required\":[\"channel_id\"],\"type\":\"object\"}");
        QTest::newRow("read_all_events") << QByteArray(
            "{\"properties\":{\"after\":{\"default\":0,\"type\":\"integer\"},\"limit\":{\"default\":200,"
            "\"type\":\"integer\"},\"wait_ms\":{\"default\":0,\"type\":\"integer\"}},\"required\":[],"
            "\"type\":\"object\"}");
        QTest::newRow("read_waveform") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"},\"limit\":{\"default\":1000,"
            "\"type\":\"integer\"}},\"required\":[\"channel_id\"],\"type\":\"object\"}");
        QTest::newRow("read_structured") << QByteArray(
            "{\"properties\":{\"after\":{\"default\":0,\"type\":\"integer\"},"
            "\"channel_id\":{\"type\":\"string\"},\"cursors\":{\"type\":\"object\"},\"limit\":{\"default\":100,"
            "\"type\":\"integer\"}},\"required\":[\"channel_id\"],\"type\":\"object\"}");
        QTest::newRow("read_script_results") << QByteArray(
            "{\"properties\":{\"after\":{\"default\":0,\"type\":\"integer\"},"
            "\"channel_id\":{\"type\":\"string\"},\"cursors\":{\"type\":\"object\"},\"limit\":{\"default\":100,"
            "\"type\":\"integer\"}},\"required\":[\"channel_id\"],\"type\":\"object\"}");
        QTest::newRow("send_data") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"},\"encoding\":{\"default\":\"utf-8\","
            "\"type\":\"string\"},\"hex_mode\":{\"default\":false,\"type\":\"boolean\"},"
            "\"newline\":{\"default\":\"none\",\"enum\":[\"none\",\"lf\",\"cr\",\"crlf\"],\"type\":\"string\"},"
            "\"payload\":{\"type\":\"string\"},\"peer\":{\"default\":\"\",\"type\":\"string\"}},"
            "\"required\":[\"channel_id\",\"payload\"],\"type\":\"object\"}");
        QTest::newRow("open_connection") << QByteArray(
            "{\"properties\":{\"config\":{\"description\":\"Connection settings. Only the keys of its kind are us"
            "ed; the others are named in the result's ignored_keys. Integers and switches may also be written as "
            "strings (\\\"9600\\\", \\\"true\\\"); other types are refused.\","
            "\"properties\":{\"baudrate\":{\"default\":115200,"
            "\"description\":\"Serial bit rate. Used by: serial.\",\"type\":\"integer\"},"
            "\"bind_host\":{\"default\":\"127.0.0.1\",\"description\":\"tcp-server: the local address to listen o"
            "n; udp: the local address to bind. Used by: tcp-server, udp.\",\"type\":\"string\"},"
            "\"bind_port\":{\"default\":9001,\"description\":\"tcp-server: the local port to listen on; udp: the "
            "local port to bind. Used by: tcp-server, udp.\",\"type\":\"integer\"},\"bytesize\":{\"default\":8,"
            "\"description\":\"Serial data bits: 5, 6, 7 or 8. Used by: serial.\",\"type\":\"integer\"},"
            "\"dtr\":{\"default\":false,\"description\":\"Serial DTR line level. Used by: serial.\","
            "\"type\":\"boolean\"},\"flow\":{\"default\":\"none\",\"description\":\"Serial flow control: none,"
            " rtscts or xonxoff. Used by: serial.\",\"type\":\"string\"},\"host\":{\"default\":\"127.0.0.1\","
            "\"description\":\"tcp-client: the host to connect to; udp: the default destination host; demo: wavef"
            "orm-demo or structured-demo. Used by: tcp-client, udp, demo.\",\"type\":\"string\"},"
            "\"kind\":{\"default\":\"serial\",\"description\":\"Connection kind. Used by every kind.\","
            "\"enum\":[\"serial\",\"tcp-client\",\"tcp-server\",\"udp\",\"ssh\",\"playback\",\"demo\"],"
            "\"type\":\"string\"},\"name\":{\"default\":\"\","
            "\"description\":\"Display name; empty lets the program name it. Used by every kind.\","
            "\"type\":\"string\"},\"network_port\":{\"default\":9000,"
            "\"description\":\"tcp-client: the remote port to connect to; udp: the default destination port. Used"
            " by: tcp-client, udp.\",\"type\":\"integer\"},\"parity\":{\"default\":\"N\","
            "\"description\":\"Serial parity: N, E, O, M or S. Used by: serial.\",\"type\":\"string\"},"
            "\"port\":{\"default\":\"NULL\",\"description\":\"Serial device path as list_serial_ports gives it (e"
            ".g. /dev/ttyUSB0), or loop:// for the software loopback port. Used by: serial.\","
            "\"type\":\"string\"},\"recording_file\":{\"default\":\"\","
            "\"description\":\"playback: absolute path of a recording's part,"
            " its .rec (or the .log beside it); the parts that follow it play after it. Used by: playback.\","
            "\"type\":\"string\"},\"rts\":{\"default\":false,"
            "\"description\":\"Serial RTS line level. Used by: serial.\",\"type\":\"boolean\"},"
            "\"ssh_host\":{\"default\":\"\",\"description\":\"ssh: an alias from the user's SSH configuration,"
            " a host name or an address. Used by: ssh.\",\"type\":\"string\"},\"ssh_identity\":{\"default\":\"\","
            "\"description\":\"ssh: path of a private key file; empty uses the configured key or agent. Used by: "
            "ssh.\",\"type\":\"string\"},\"ssh_port\":{\"default\":0,"
            "\"description\":\"ssh: port; 0 leaves it to the SSH configuration. Used by: ssh.\","
            "\"type\":\"integer\"},\"ssh_user\":{\"default\":\"\","
            "\"description\":\"ssh: user name; empty leaves it to the SSH configuration. Used by: ssh.\","
            "\"type\":\"string\"},\"stopbits\":{\"default\":1,\"description\":\"Serial stop bits: 1,"
            " 1.5 or 2. Used by: serial.\",\"type\":\"number\"}},\"type\":\"object\"}},\"required\":[\"config\"],"
            "\"type\":\"object\"}");
        QTest::newRow("close_connection") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"}},\"required\":[\"channel_id\"],"
            "\"type\":\"object\"}");
        QTest::newRow("list_search_views") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"}},\"required\":[\"channel_id\"],"
            "\"type\":\"object\"}");
        QTest::newRow("search_logs") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"},\"filter\":{\"additionalProperties\":false,"
            "\"properties\":{\"case_sensitive\":{\"type\":\"boolean\"},\"logical\":{\"type\":\"boolean\"},"
            "\"regex\":{\"type\":\"boolean\"},\"text\":{\"type\":\"string\"},"
            "\"whole_word\":{\"type\":\"boolean\"}},\"type\":\"object\"},\"limit\":{\"default\":200,"
            "\"type\":\"integer\"},\"offset\":{\"default\":0,\"type\":\"integer\"},"
            "\"snapshot\":{\"type\":\"string\"},\"view_id\":{\"type\":\"string\"}},\"required\":[\"channel_id\","
            "\"view_id\"],\"type\":\"object\"}");
        QTest::newRow("get_frame_script") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"}},\"required\":[\"channel_id\"],"
            "\"type\":\"object\"}");
        QTest::newRow("validate_frame_script") << QByteArray(
            "{\"properties\":{\"code\":{\"type\":\"string\"},\"sample_chunks\":{\"items\":{\"type\":\"string\"},"
            "\"maxItems\":128,\"type\":\"array\"}},\"required\":[\"code\"],\"type\":\"object\"}");
        QTest::newRow("set_frame_script") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"type\":\"string\"},\"code\":{\"type\":\"string\"},"
            "\"enabled\":{\"type\":\"boolean\"},\"expected_revision\":{\"type\":\"string\"},"
            "\"sample_chunks\":{\"items\":{\"type\":\"string\"},\"maxItems\":64,\"type\":\"array\"}},"
            "\"required\":[\"channel_id\",\"code\",\"enabled\",\"expected_revision\"],\"type\":\"object\"}");
        QTest::newRow("list_recordings") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"description\":\"A connection from list_connections: all of its re"
            "corded parts, in time order.\",\"type\":\"string\"}},\"required\":[],\"type\":\"object\"}");
        QTest::newRow("read_recording") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"description\":\"A connection from list_connections: all of its re"
            "corded parts, in time order.\",\"type\":\"string\"},"
            "\"cursor\":{\"description\":\"next_cursor or a hit's cursor from an earlier call: where to go on. Al"
            "one it goes on in the same recording.\",\"type\":\"string\"},\"file\":{\"description\":\"One part,"
            " by the file name list_recordings gives.\",\"type\":\"string\"},\"form\":{\"default\":\"text\","
            "\"enum\":[\"text\",\"bytes\"],\"type\":\"string\"},\"from\":{\"description\":\"Earliest moment,"
            " included: ISO 8601 with offset (2026-12-14T16:20:01+08:00) or local time as the .log writes it (202"
            "6-12-14 16:20:01.123).\",\"type\":\"string\"},\"limit\":{\"default\":200,\"type\":\"integer\"},"
            "\"to\":{\"description\":\"Moment to stop before, written as from.\",\"type\":\"string\"}},"
            "\"required\":[],\"type\":\"object\"}");
        QTest::newRow("search_recordings") << QByteArray(
            "{\"properties\":{\"channel_id\":{\"description\":\"A connection from list_connections: all of its re"
            "corded parts, in time order.\",\"type\":\"string\"},"
            "\"cursor\":{\"description\":\"next_cursor or a hit's cursor from an earlier call: where to go on. Al"
            "one it goes on in the same recording.\",\"type\":\"string\"},\"file\":{\"description\":\"One part,"
            " by the file name list_recordings gives.\",\"type\":\"string\"},"
            "\"filter\":{\"additionalProperties\":false,"
            "\"properties\":{\"case_sensitive\":{\"type\":\"boolean\"},\"logical\":{\"type\":\"boolean\"},"
            "\"regex\":{\"type\":\"boolean\"},\"text\":{\"type\":\"string\"},"
            "\"whole_word\":{\"type\":\"boolean\"}},\"type\":\"object\"},"
            "\"from\":{\"description\":\"Earliest moment,"
            " included: ISO 8601 with offset (2026-12-14T16:20:01+08:00) or local time as the .log writes it (202"
            "6-12-14 16:20:01.123).\",\"type\":\"string\"},\"limit\":{\"default\":100,\"type\":\"integer\"},"
            "\"to\":{\"description\":\"Moment to stop before, written as from.\",\"type\":\"string\"}},"
            "\"required\":[\"filter\"],\"type\":\"object\"}");
    }

    void schemaAsAgentsReadIt()
    {
        QFETCH(QByteArray, schema);
        Engine engine;
        McpServer server(&engine);
        const QJsonArray tools = server.tools();
        const auto found = std::find_if(tools.begin(), tools.end(), [](const QJsonValue& tool) {
            return tool.toObject().value(QLatin1String("name")).toString() == QLatin1String(QTest::currentDataTag());
        });
        QVERIFY(found != tools.end());
        QCOMPARE(QJsonDocument((*found).toObject().value(QLatin1String("inputSchema")).toObject())
                     .toJson(QJsonDocument::Compact),
                 schema);
    }

    // The catalogue holds these tools and no other, in this order.
    void everyToolIsHere()
    {
        Engine engine;
        McpServer server(&engine);
        QStringList names;
        for (const QJsonValue& tool : server.tools())
            names.append(tool.toObject().value(QLatin1String("name")).toString());
        QCOMPARE(names, QStringList({"read_usage_guide", "get_status", "list_serial_ports", "list_connections",
                                      "read_events", "read_all_events", "read_waveform", "read_structured",
                                      "read_script_results", "send_data", "open_connection", "close_connection",
                                      "list_search_views", "search_logs", "get_frame_script",
                                      "validate_frame_script", "set_frame_script", "list_recordings",
                                      "read_recording", "search_recordings"}));
    }
};

QTEST_GUILESS_MAIN(ToolSchemaTest)
#include "ToolSchemaTest.moc"
