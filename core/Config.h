#pragma once

#include "core/Fail.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace vn {

struct ConnectionKind;

// The settings of one connection, as asked for and as remembered. A plain
// value: copied freely, stored as JSON whose keys are the field names.
struct Config {
    QString kind = QStringLiteral("serial");
    QString name;
    QString port = QStringLiteral("NULL");
    int baudrate = 115200;
    int bytesize = 8;
    QString parity = QStringLiteral("N");
    double stopbits = 1.0;
    QString flow = QStringLiteral("none");
    bool dtr = false;
    bool rts = false;
    QString host = QStringLiteral("127.0.0.1");
    int network_port = 9000;
    QString bind_host = QStringLiteral("127.0.0.1");
    int bind_port = 9001;
    QString ssh_host;
    QString ssh_user;
    int ssh_port = 0;
    QString ssh_identity;
    // A recording's part to play back: its .rec, or the .log beside it.
    QString recording_file;

    static Config fromJson(const QJsonObject& object);
    QJsonObject json() const;

    // The kinds a connection can be of (the keys of kConnectionKinds).
    static const QStringList& kinds();
    // What its kind does (kConnectionKinds' row; kNoConnectionKind for a
    // kind that is none).
    const ConnectionKind& kindTraits() const;
    // The JSON type a field is stored as ("string", "integer", "number" or
    // "boolean"); empty for a key that names no field.
    static QString fieldType(const QString& key);
    // The keys a connection of this kind is made from, "kind" and "name"
    // first (then its row's settings); the other fields are kept but play no
    // part in it.
    static QStringList keysOf(const QString& kind);

    // The identity under which the engine reuses an open channel.
    QString key() const;
    // What a connection is called where its settings are all there is: the
    // name it was given, else the serial port or the SSH host, else for the
    // other kinds the kind and the port ("tcp-client · 9000", a new channel's
    // name) or, with `address`, where it goes or listens ("127.0.0.1:9000").
    QString callName(bool address = false) const;

    // Throws the first failing rule's message through fail().
    void validate() const;

    bool isWaveformDemo() const;
    bool isStructuredDemo() const;
    bool isBuiltinDemo() const;

    static Config waveformDemo();
    static Config structuredDemo();
    // A playback of the recording part `file` (its .rec, or its .log).
    static Config playback(const QString& file);

    friend bool operator==(const Config&, const Config&) = default;
};

} // namespace vn
