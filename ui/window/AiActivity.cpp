/*
 * Shows each agent tool call as a toast over the content area and as a status-line label,
 * redrawing at most once per kPeriodMs. Calls that arrive in between are folded into the next
 * draw. A ToolCallRecord is kept pending and turned into JSON only when it is drawn or asked for.
 * The toast's requests are passed on as signals, and refreshTables refills the settings dialog's
 * live tables while they are shown.
 */
#include "ui/window/AiActivity.h"

#include "ui/kit/Factories.h"
#include "ui/kit/PlainText.h"
#include "ui/window/ActivityTables.h"
#include "ui/window/AiToast.h"
#include "ui/window/SettingsDialog.h"
#include "ui/window/StatusLine.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace vn {

namespace {

QString resultWord(const QJsonObject& record)
{
    // Only the exact status "ok" counts as success; a missing or any other status reads as
    // failure.
    return record.value(QStringLiteral("status")).toString() == QLatin1String("ok") ? QStringLiteral("成功")
                                                                                   : QStringLiteral("失败");
}

QString summaryOf(const QJsonObject& record)
{
    const QString summary = record.value(QStringLiteral("summary")).toString();
    return summary.isEmpty() ? record.value(QStringLiteral("tool")).toString() : summary;
}

QString indented(const QJsonDocument& document)
{
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented));
}

QString detailText(const QJsonObject& record)
{
    QString text = QStringLiteral("调用 #%1 · %2\n")
                       .arg(record.value(QStringLiteral("seq")).toInteger())
                       .arg(record.value(QStringLiteral("tool")).toString());
    text += QStringLiteral("时间：%1\n客户端：%2\n结果：%3\n耗时：%4 ms\n")
                .arg(record.value(QStringLiteral("time")).toString(),
                     record.value(QStringLiteral("client")).toString(), resultWord(record))
                .arg(record.value(QStringLiteral("duration_ms")).toInteger());
    if (const QString summary = record.value(QStringLiteral("summary")).toString(); !summary.isEmpty())
        text += QStringLiteral("摘要：") + summary + QLatin1Char('\n');
    // A missing or non-object arguments value becomes an empty object, printed as {}.
    text += QStringLiteral("\n参数：\n")
        + indented(QJsonDocument(record.value(QStringLiteral("arguments")).toObject()));
    const QString failure = record.value(QStringLiteral("error")).toString();
    const QString result = record.value(QStringLiteral("result")).toString();
    // An error, when present, replaces the result; the two are never shown together.
    if (!failure.isEmpty()) {
        text += QStringLiteral("\n错误：\n") + failure + QLatin1Char('\n');
    } else if (!result.isEmpty()) {
        QJsonParseError problem{};
        const QJsonDocument parsed = QJsonDocument::fromJson(result.toUtf8(), &problem);
        // Only an object or array is re-indented. For example, {"a":1} is spread over lines, while
        // plain words or unparsable text stay as they came.
        const bool json = problem.error == QJsonParseError::NoError && (parsed.isObject() || parsed.isArray());
        text += QStringLiteral("\n返回：\n") + (json ? indented(parsed) : result) + QLatin1Char('\n');
    }
    return text;
}

} // namespace

AiActivity::AiActivity(QWidget* content, QWidget* header, StatusLine* status, QObject* parent)
    : QObject(parent)
    , m_toast(new AiToast(content))
    , m_content(content)
    , m_header(header)
    , m_status(status)
{
    // Uses last(), so the detail shows a pending record even if it has not been drawn yet.
    connect(m_toast, &AiToast::detailRequested, this, [this]() { Q_EMIT detailRequested(last()); });
    connect(m_toast, &AiToast::allRequested, this, &AiActivity::allRequested);
    // Started now, so even the first table fill waits kTablesEveryMs.
    m_tablesFilled.start();
}

void AiActivity::show(const QJsonObject& record)
{
    m_last = record;
    // Dropping the pending record makes this JSON record win at the next draw.
    m_pending.reset();
    schedule();
}

void AiActivity::show(const ToolCallRecord& record)
{
    // Kept unconverted, so a burst of calls within one period converts only the last.
    m_pending = record;
    schedule();
}

QJsonObject AiActivity::last() const
{
    return m_pending ? m_pending->json() : m_last;
}

void AiActivity::schedule()
{
    // Nothing drawn yet means an immediate draw. Within the period, one single-shot timer covers
    // the rest of it; for example, 40 ms after a draw it waits kPeriodMs minus 40. Later records
    // just wait for that timer, and draw picks up whichever record is newest.
    if (m_drawn.isValid() && m_drawn.elapsed() < kPeriodMs) {
        if (!m_later) {
            m_later = new QTimer(this);
            m_later->setSingleShot(true);
            connect(m_later, &QTimer::timeout, this, &AiActivity::draw);
        }
        if (!m_later->isActive())
            m_later->start(int(kPeriodMs - m_drawn.elapsed()));
        return;
    }
    draw();
}

void AiActivity::draw()
{
    // Restarted first so schedule measures the period from this draw.
    m_drawn.start();
    if (m_pending) {
        m_last = m_pending->json();
        m_pending.reset();
    }
    const QJsonObject& record = m_last;
    const QString word = resultWord(record);
    const QString summary = summaryOf(record);
    QLabel* text = m_toast->text;
    QString tip = QStringLiteral("%1\n客户端：%2\n时间：%3\n耗时：%4 ms")
                      .arg(summary, record.value(QStringLiteral("client")).toString(),
                           record.value(QStringLiteral("time")).toString())
                      .arg(record.value(QStringLiteral("duration_ms")).toInteger());
    if (record.value(QStringLiteral("status")).toString() != QLatin1String("ok"))
        tip += QStringLiteral("\n错误：") + record.value(QStringLiteral("error")).toString();
    m_toast->setToolTip(plainToolTip(tip));
    text->setToolTip(plainToolTip(tip));
    // Elided in the middle, to 300 px here and 240 px in the status line, so both ends of a long
    // summary stay visible.
    m_toast->showText(QStringLiteral("AI · %1 · %2")
                          .arg(word, text->fontMetrics().elidedText(summary, Qt::ElideMiddle, 300)));
    // Placed after the text is set, since the toast's width depends on it.
    position();

    QLabel* label = m_status->ai;
    label->setText(QStringLiteral("AI · %1 · %2")
                       .arg(word, label->fontMetrics().elidedText(summary, Qt::ElideMiddle, 240)));
    label->setToolTip(plainToolTip(tip));
    m_status->want(label, true);
}

void AiActivity::position()
{
    m_toast->adjustSize();
    // Right-aligned with a 14 px margin but never left of 8 px: content 400 px wide with a 500 px
    // toast gives x = 8, not -114.
    const int x = std::max(8, m_content->width() - m_toast->width() - 14);
    m_toast->move(x, m_header->height() + 52);
}

QDialog* AiActivity::showDetail(const QJsonObject& record, QWidget* parent)
{
    auto* dialog = new QDialog(parent);
    dialog->setObjectName(QStringLiteral("mcpCallDetail"));
    // Deletes itself on close; the returned pointer is valid only until then.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("MCP 调用详情 · ") + record.value(QStringLiteral("tool")).toString());
    dialog->resize(820, 620);
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(detailText(record), dialog);
    text->setObjectName(QStringLiteral("mcpCallDetailText"));
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(text, 1);
    auto* buttons = horizontal(nullptr);
    buttons->addStretch();
    QPushButton* copy = button(QStringLiteral("复制详情"), QStringLiteral("outline"));
    QPushButton* close = button(QStringLiteral("关闭"), QStringLiteral("primary"));
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    connect(copy, &QPushButton::clicked, dialog,
            [text]() { QApplication::clipboard()->setText(text->toPlainText()); });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    dialog->show();
    return dialog;
}

// Returns true only when the tables were due but filled too recently, so the caller knows a later
// tick is still needed.
bool AiActivity::refreshTables(SettingsDialog* dialog, const Engine* engine, const McpServer* server, quint64 wakes)
{
    // The tables may sit in torn-off windows of their own, so they count as
    // shown wherever they are; a dialog without them has nothing to refresh.
    QTreeWidget* overview = dialog ? dialog->connectionsOverview() : nullptr;
    QTreeWidget* log = overview ? dialog->callLog() : nullptr;
    const bool shown = overview && (dialog->isVisible() || overview->isVisible() || (log && log->isVisible()));
    // Tables that come into sight are filled afresh, whatever woke the tick.
    const bool due = shown && (!m_tablesShown || wakes != m_tablesWakes);
    m_tablesShown = shown;
    if (!due)
        return false;
    if (m_tablesFilled.elapsed() < kTablesEveryMs) {
        // Still due at a later tick; an unseen change is kept so.
        m_tablesShown = false;
        return true;
    }
    m_tablesFilled.restart();
    // The wake count is recorded only on a real fill. For example, if wakes moves from 5 to 6
    // while the last fill is too recent, m_tablesShown is cleared. At the next tick the tables
    // count as newly shown and are filled, even though wakes is still 6.
    m_tablesWakes = wakes;
    fillConnectionsOverview(overview, engine);
    if (log)
        fillCallLog(log, server);
    return false;
}

} // namespace vn
