/*
 * Runs the two windowless command-line modes and turns each outcome into a process exit code.
 * runHeadlessMode picks a mode, and each mode calls AgentSkill with an environment it builds only
 * once its own arguments are checked. Each failure is passed to `say` as one line. Detection
 * leaves writing its report to AgentSkill and tells a failed write from a failed detection by the
 * message's start. Installation writes its own JSON report after the attempt, whether it succeeded
 * or not.
 */
#include "app/HeadlessModes.h"

#include "core/Fail.h"
#include "platform/WholeFile.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <exception>

namespace vn {

namespace {

enum ExitCode { Done = 0, MissingReport = 2, Failed = 3, ReportNotWritten = 4 };

// The message AgentSkill::writeDetection fails with when the report itself
// cannot be written, as opposed to the detection failing.
const QString detectionWriteFailure = QStringLiteral("无法写入 Agent 检测结果");

// The report path is checked before environment() is called, so a missing --skill-report returns 2
// without probing anything.
int detect(const HeadlessRequest& request, const std::function<AgentEnvironment()>& environment,
           const GuideText& guide, const FailureLine& say, const StopAsked& stopAsked)
{
    if (!request.report) {
        say(QStringLiteral("--detect-skill-agents 需要用 --skill-report 指定检测结果文件"));
        return MissingReport;
    }
    try {
        AgentSkill::writeDetection(request.reportPath, environment(), guide, stopAsked);
    } catch (const std::exception& error) {
        const QString message = errorText(error);
        // Only the start of the message is compared, since detail may follow the fixed text; any
        // other std::exception becomes code 3, with the mode's prefix added.
        if (message.startsWith(detectionWriteFailure)) {
            say(message);
            return ReportNotWritten;
        }
        say(QStringLiteral("Agent 检测失败：") + message);
        return Failed;
    }
    return Done;
}

// Returns saveWhole's error text, which is empty when the whole report was written.
QString writeReport(const QString& path, const QJsonObject& report)
{
    return saveWhole(path, QJsonDocument(report).toJson(QJsonDocument::Indented));
}

// A missing key gives an empty array and so an empty string, which makes the caller leave out that
// clause of the line.
QString listed(const QJsonValue& paths)
{
    QStringList list;
    for (const QJsonValue& path : paths.toArray())
        list.append(path.toString());
    return list.join(QStringLiteral("、"));
}

int install(const HeadlessRequest& request, const std::function<AgentEnvironment()>& environment,
            const GuideText& guide, const FailureLine& say, const StopAsked& stopAsked)
{
    int code = Done;
    QJsonObject report;
    try {
        report = AgentSkill::install(request.agent, environment(), guide, stopAsked);
    } catch (const SkillInstallError& error) {
        // What the stopped installation left: files it could not put back and
        // the backups that stay.
        report = error.report;
        report.insert(QStringLiteral("error"), errorText(error));
        QString line = QStringLiteral("skill 安装失败：") + errorText(error);
        if (const QString changed = listed(report.value(QStringLiteral("changed_files"))); !changed.isEmpty())
            line += QStringLiteral("；未能恢复的文件：") + changed;
        if (const QString backups = listed(report.value(QStringLiteral("backups"))); !backups.isEmpty())
            line += QStringLiteral("；留下的备份：") + backups;
        say(line);
        code = Failed;
    } catch (const std::exception& error) {
        report = QJsonObject{{QStringLiteral("error"), errorText(error)}};
        say(QStringLiteral("skill 安装失败：") + errorText(error));
        code = Failed;
    }
    // The report is written on success and failure alike, and a write failure overrides the
    // earlier code. For example, a failed install with an unwritable report path says two lines
    // and exits 4, not 3.
    if (request.report) {
        if (const QString error = writeReport(request.reportPath, report); !error.isEmpty()) {
            say(QStringLiteral("无法写入 skill 安装报告：%1：%2").arg(request.reportPath, error));
            code = ReportNotWritten;
        }
    }
    return code;
}

} // namespace

// Carriage returns and line feeds become spaces, so each call prints exactly one line. The bytes
// are flushed at once so the line is out even if the process ends right after.
void toStandardError(const QString& line)
{
    // One line each, whatever a path in it holds.
    QString text = line;
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

std::optional<int> runHeadlessMode(const HeadlessRequest& request,
                                   const std::function<AgentEnvironment()>& environment,
                                   const GuideText& guide, const FailureLine& say, const StopAsked& stopAsked)
{
    // Detection is checked first, so with both flags given only detection runs.
    if (request.detect)
        return detect(request, environment, guide, say, stopAsked);
    if (request.install)
        return install(request, environment, guide, say, stopAsked);
    return std::nullopt;
}

} // namespace vn
