/*
 * Asks the SSH client for its effective settings of one connection and turns them into the host,
 * the port, the name the host's keys are stored under and the known-hosts files. remove() then
 * drops those names from one known-hosts file, both plain and hashed ("|1|salt|hash") entries.
 * Before writing, it rereads the file to check that nothing else changed it, and it makes a
 * uniquely named backup. parse() and remove() fail rather than guess when a value cannot be
 * resolved, and nothing is changed when they do.
 */
#include "core/ssh/SshHostCache.h"

#include "core/Fail.h"
#include "platform/WholeFile.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

namespace vn {

namespace {

// "|1|salt|hash" splits on '|' into "", "1", salt and hash. The entry matches when HMAC-SHA1 of
// the name, keyed by the decoded salt, equals the decoded hash. Any other part count is no match.
bool hashedEntryMatches(const QByteArray& entry, const QString& name)
{
    const QList<QByteArray> parts = entry.split('|');
    if (parts.size() != 4)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2));
    const QByteArray expected = QByteArray::fromBase64(parts.at(3));
    return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1)
           == expected;
}

// Plain entries compare without regard to case. Hashed ones match only the exact bytes of the
// name, so the name's case matters there.
bool entryMatches(const QByteArray& entry, const QString& name)
{
    if (entry.startsWith("|1|"))
        return hashedEntryMatches(entry, name);
    return QString::fromUtf8(entry).compare(name, Qt::CaseInsensitive) == 0;
}

} // namespace

SshHostRecords SshHostCache::resolve(const SshTarget& target, const QString& program)
{
    target.validate();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    // The window asks this: its loop goes on turning (it paints, agents are
    // answered) while the client reads its configuration, which a slow home
    // folder or a hung Match exec can draw out to the limit. What the user
    // does meanwhile waits in the queue until the answer is in.
    QEventLoop waiting;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &waiting, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &waiting, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::errorOccurred, &waiting, [&waiting](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            waiting.quit();
    });
    // For example, "ssh -G -p 2222 box" prints one "key value" line per setting, in lower-case
    // keys.
    process.start(program, QStringList{QStringLiteral("-G")} + target.clientArguments());
    // A program that failed to start is already NotRunning, so no wait is entered. The check below
    // then fails because of its exit state.
    if (process.state() != QProcess::NotRunning) {
        // The 3 s limit, the process ending and a failed start each quit the loop, whichever comes
        // first.
        limit.start(3000);
        waiting.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Fails on timeout, crash, nonzero exit or failed start. Output is parsed only after a clean
    // exit.
    if (process.state() != QProcess::NotRunning || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        if (process.state() != QProcess::NotRunning) {
            // Killed, it is gone at once: the wait only reaps it.
            process.kill();
            process.waitForFinished(300);
        }
        fail(QStringLiteral("无法读取 OpenSSH 的有效配置，请检查主机名称和 SSH 配置文件"));
    }
    return parse(process.readAllStandardOutput(), target.host);
}

SshHostRecords SshHostCache::parse(const QByteArray& output, const QString& configuredHost)
{
    SshHostRecords records;
    // "alice@Box" gives an at of 5 and a host of "box". Without '@', at is -1 and mid(0) keeps the
    // whole name. A "hostname" line overrides it.
    const qsizetype at = configuredHost.lastIndexOf(QLatin1Char('@'));
    records.host = configuredHost.mid(at + 1).toLower();
    QString user;
    QString alias;
    QStringList raw;

    const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        const QString key = (space < 0 ? line : line.left(space)).toLower();
        const QString value = space < 0 ? QString() : line.mid(space + 1).trimmed();
        if (key == QStringLiteral("hostname")) {
            records.host = value.toLower();
        } else if (key == QStringLiteral("port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            // An unparsable port becomes 0, which the range check below rejects.
            records.port = ok ? port : 0;
        } else if (key == QStringLiteral("user")) {
            user = value;
        } else if (key == QStringLiteral("hostkeyalias")) {
            if (value != QStringLiteral("none"))
                alias = value;
        } else if (key == QStringLiteral("userknownhostsfile")) {
            // A path holding spaces arrives as several words: rejoin them.
            for (const QString& word : QProcess::splitCommand(value)) {
                // The client splits paths on spaces, so a word starts a new path only when it
                // could begin one: first, "none", absolute, "~", or a '%' token. For example,
                // "/home/a" then "b/kh" rejoin as "/home/a b/kh".
                const bool fresh = raw.isEmpty() || word == QStringLiteral("none")
                                   || !QDir::isRelativePath(word)
                                   || word.startsWith(QStringLiteral("~/"))
                                   || word.startsWith(QStringLiteral("~\\"))
                                   || word.startsWith(QLatin1Char('%'));
                if (fresh)
                    raw.append(word);
                else
                    raw.last() += QLatin1Char(' ') + word;
            }
        }
    }

    // Checked before anything is touched, so bad output never leads to removing entries.
    if (records.host.isEmpty() || records.port < 1 || records.port > 65535)
        fail(QStringLiteral("OpenSSH 主机配置无效，未清除缓存"));
    // The stored name is the HostKeyAlias if set, else "[box]:2222" for a port other than 22, else
    // just "box".
    if (!alias.isEmpty())
        records.hostKeyNames.append(alias);
    else if (records.port != 22)
        records.hostKeyNames.append(QStringLiteral("[%1]:%2").arg(records.host).arg(records.port));
    else
        records.hostKeyNames.append(records.host);

    const QString home = QDir::homePath();
    for (const QString& entry : std::as_const(raw)) {
        if (entry == QStringLiteral("none"))
            continue;
        QString path = entry;
        // Expands the tokens that are known here. Any '%' or "${" left over is caught below and
        // fails, rather than naming a wrong file.
        path.replace(QStringLiteral("%d"), home);
        path.replace(QStringLiteral("%h"), records.host);
        path.replace(QStringLiteral("%p"), QString::number(records.port));
        path.replace(QStringLiteral("%n"), configuredHost);
        path.replace(QStringLiteral("%r"), user);
        if (path.startsWith(QStringLiteral("~/")) || path.startsWith(QStringLiteral("~\\")))
            path = home + path.mid(1);
        if (path.contains(QLatin1Char('%')) || path.contains(QStringLiteral("${"))
            || QDir::isRelativePath(path))
            fail(QStringLiteral("known_hosts 路径包含尚未解析的变量，未清除缓存"));
        // Cleaned paths are kept in order without duplicates, so the same file is not edited
        // twice.
        const QString clean = QDir::cleanPath(path);
        if (!records.knownHostsFiles.contains(clean))
            records.knownHostsFiles.append(clean);
    }
    return records;
}

int SshHostCache::remove(const QString& knownHostsFile, const QStringList& names)
{
    QFile file(knownHostsFile);
    // A file that does not exist holds nothing to remove.
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("无法读取主机指纹记录"));
    const QByteArray snapshot = file.readAll();
    const QFileDevice::Permissions permissions = file.permissions();
    file.close();

    // Group 1 keeps the leading space and an optional marker such as "@cert-authority", group 2 is
    // the comma-separated host field, and group 3 is the key. Comments and lines that do not match
    // are copied unchanged.
    static const QRegularExpression hostLine(QStringLiteral("^(\\s*(?:@\\S+\\s+)?)(\\S+)(\\s+.*)$"));
    QByteArray text;
    int removed = 0;
    for (const QByteArray& line : snapshot.split('\n')) {
        const QString decoded = QString::fromUtf8(line);
        const QRegularExpressionMatch match = hostLine.match(decoded);
        if (!match.hasMatch() || decoded.trimmed().startsWith(QLatin1Char('#'))) {
            text += line + '\n';
            continue;
        }
        QList<QByteArray> kept;
        int removedHere = 0;
        for (const QByteArray& entry : match.captured(2).toUtf8().split(',')) {
            bool hit = false;
            for (const QString& name : names) {
                if (entryMatches(entry, name)) {
                    hit = true;
                    break;
                }
            }
            if (hit)
                ++removedHere;
            else
                kept.append(entry);
        }
        // A line with no hits stays byte for byte. One with some hits keeps its other names. One
        // whose names all matched is dropped.
        if (removedHere == 0)
            text += line + '\n';
        else if (!kept.isEmpty())
            text += match.captured(1).toUtf8() + kept.join(',') + match.captured(3).toUtf8() + '\n';
        removed += removedHere;
    }
    // Nothing removed means no backup and no write.
    if (removed == 0)
        return 0;

    // Splitting "a\n" yields "a" and "", which rebuild as "a\n\n", so one newline is chopped. A
    // file without a final newline loses the one each line was given.
    if (snapshot.endsWith('\n') && text.endsWith("\n\n"))
        text.chop(1);
    else if (!snapshot.endsWith('\n') && text.endsWith('\n'))
        text.chop(1);

    const QString backup = knownHostsFile + QStringLiteral(".varnelle-")
                           + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".bak");
    // Rereads the file and compares it with the snapshot the edit was built from. Any change by
    // another program aborts before the backup and the write.
    QFile again(knownHostsFile);
    if (!again.open(QIODevice::ReadOnly) || again.readAll() != snapshot)
        fail(QStringLiteral("主机指纹文件已被其他程序修改，请重新清除缓存"));
    again.close();
    // A non-empty answer from copyWhole stops here, so the file is never replaced without a
    // backup.
    if (!copyWhole(knownHostsFile, backup).isEmpty())
        fail(QStringLiteral("无法备份主机指纹记录，未清除"));

    WholeFile save(knownHostsFile);
    if (!save.open())
        fail(QStringLiteral("无法更新主机指纹记录"));
    // The replacement keeps the original permissions and only takes the file's place on commit().
    if (!save.setPermissions(permissions) || !save.write(text) || !save.commit())
        fail(QStringLiteral("无法保存主机指纹记录"));
    // Counts the host-field entries removed, not lines: a line that loses two names adds 2.
    return removed;
}

} // namespace vn
