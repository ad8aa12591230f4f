#include "ui/window/GuiSearch.h"

#include "core/Channel.h"
#include "core/Fail.h"
#include "core/SearchFilter.h"
#include "mcp/SearchArguments.h"
#include "ui/pages/Pane.h"
#include "ui/views/FilterBox.h"
#include "ui/views/LogLines.h"
#include "ui/views/LogView.h"
#include "ui/views/SearchView.h"
#include "ui/views/TrialLane.h"
#include "ui/window/McpBridge.h"
#include "ui/window/Window.h"
#include "ui/window/Workspace.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QPromise>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <functional>
#include <optional>

namespace vn {

namespace {

constexpr qsizetype kMaxRowText = 32768;
constexpr qsizetype kMaxPageBytes = 524288;
// How long an agent's filter may take over the lines of a view before the
// search refuses it; the view holds it to the same trial later on.
constexpr qint64 kMaxFilterMillis = FilterTrial::kBudgetMillis;
// What one turn of the window may spend deciding a view's rows for a search:
// what a log spends on its rows.
constexpr qint64 kDecideBudgetNanos = LogView::kRenderBudgetNanos;

const QString kNotFound = QStringLiteral("view_id 不属于该连接或页面已关闭；先 list_search_views。交互终端请使用 read_events。");
const QString kGone = QStringLiteral("GUI 窗口已关闭");
const QString kSlow = QStringLiteral("搜索条件匹配耗时过长，请简化表达式");
const QString kBusy = QStringLiteral("该视图已有其他搜索条件在排队试用，请稍后重试");

QFuture<QJsonObject> ready(const QJsonObject& result)
{
    QPromise<QJsonObject> promise;
    promise.start();
    promise.addResult(result);
    promise.finish();
    return promise.future();
}

// An agent's search waiting for its answer: for its criteria's trial, a
// child of the trial, then for the view's rows to be decided, a child of the
// view's filter box; so a view that goes away still answers the agent.
class SearchWait : public QObject {
public:
    // Gives the page once the rows are decided, nothing while they are not.
    using Pager = std::function<std::optional<QJsonObject>()>;

    explicit SearchWait(QObject* parent) : QObject(parent) { promise.start(); }
    ~SearchWait() override
    {
        if (!m_done)
            refuse(kNotFound);
    }

    void answer(const QJsonObject& result)
    {
        m_done = true;
        promise.addResult(result);
        promise.finish();
    }

    void refuse(const QString& message)
    {
        m_done = true;
        promise.setException(std::make_exception_ptr(std::runtime_error(message.toUtf8().toStdString())));
        promise.finish();
    }

    // Asks `pager` now and then a turn at a time, each a millisecond after
    // the last so the timers that came due meanwhile run between, until it
    // gives the page or fails; then the wait goes.
    void answerWhenReady(Pager pager)
    {
        m_pager = std::move(pager);
        step();
    }

    QPromise<QJsonObject> promise;

private:
    void step()
    {
        try {
            if (const std::optional<QJsonObject> page = m_pager()) {
                answer(*page);
                deleteLater();
                return;
            }
        } catch (const std::exception& error) {
            refuse(errorText(error));
            deleteLater();
            return;
        }
        QTimer::singleShot(1, Qt::PreciseTimer, this, &SearchWait::step);
    }

    Pager m_pager;
    bool m_done = false;
};

// The first `kMaxRowText` characters, never ending in half a surrogate pair.
QString cutText(const QString& text, bool* truncated)
{
    *truncated = text.size() > kMaxRowText;
    if (!*truncated)
        return text;
    qsizetype end = kMaxRowText;
    if (text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

QString recordText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// search_logs's argument of this name, as its row reads it from a call.
const ArgumentRow& argument(const char* name)
{
    return rowNamed(searchLogsArguments(), QLatin1StringView(name));
}

QJsonObject listResult(Channel* channel, const QList<SearchView*>& views)
{
    QJsonArray list;
    for (const SearchView* view : views) {
        const FilterBox* box = view->searchFilter();
        list.append(QJsonObject{
            {QStringLiteral("view_id"), view->searchId()},
            {QStringLiteral("kind"), view->searchKind()},
            {QStringLiteral("title"), view->searchTitle()},
            {QStringLiteral("filter"), box->filter().settings()},
            {QStringLiteral("error"), box->filter().error},
        });
    }
    return QJsonObject{
        {QStringLiteral("channel_id"), channel->id()},
        {QStringLiteral("views"), list},
        {QStringLiteral("scope"), QStringLiteral("gui_display")},
    };
}

// Merges the agent's filter into the view's current one and checks it whole;
// nothing is changed on the view here.
QJsonObject mergedFilter(const SearchView& view, const QJsonValue& given)
{
    if (!given.isObject())
        fail(QStringLiteral("filter 必须是对象"));
    const QJsonObject current = view.searchFilter()->filter().settings();
    QJsonObject settings = current;
    const QJsonObject changes = given.toObject();
    const ArgumentRow& filter = argument("filter");
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (!settings.contains(it.key()) || !filter.memberNames().contains(it.key()))
            fail(QStringLiteral("未知的搜索参数：") + it.key() + QStringLiteral("；可用：")
                 + QStringList(settings.keys()).join(QStringLiteral("、")));
        // Its member row's type, which the server's check has given it.
        const bool text = filter.member(QLatin1StringView(it.key().toLatin1())).type == args::Type::String;
        const bool typed = text ? it.value().isString() : it.value().isBool();
        if (!typed)
            fail(QStringLiteral("搜索参数类型错误：") + it.key());
        settings.insert(it.key(), it.value());
    }
    const qsizetype length = settings.value(QLatin1String("text")).toString().size();
    if (length > FilterBox::kMaxLength)
        fail(QStringLiteral("搜索内容最多 %1 字符，收到 %2 字符").arg(FilterBox::kMaxLength).arg(length));
    SearchFilter scratch;
    scratch.restore(settings);
    scratch.compile();
    if (!scratch.error.isEmpty())
        fail(scratch.error);
    return settings;
}

} // namespace

QList<SearchView*> searchViews(Window* root, Channel* channel)
{
    QList<SearchView*> views;
    if (!root || !channel)
        return views;
    for (const QPointer<Window>& window : std::as_const(root->windows())) {
        if (!window)
            continue;
        for (Pane* page : std::as_const(window->pages())) {
            if (page)
                page->addSearchViews(views, channel);
        }
    }
    return views;
}

namespace {

// A log row as the user reads it: the line it began in and the rows a long
// line went on in, their prefixes left out, up to a little past the cap.
QString rowText(const LogLines& lines, int head)
{
    QString text;
    const LogLine* first = &lines.at(head);
    for (const LogLine* row = first; row && text.size() <= kMaxRowText; row = lines.find(row->next()))
        text += row == first ? QStringView(row->text) : row->content();
    return text;
}

// Feeds the row's first `kMaxRowText` characters as rowText() gives them,
// piece by piece, so no row is put together for the fingerprint.
template<typename Feed>
void feedRowText(const LogLines& lines, int head, Feed&& feed)
{
    qsizetype left = kMaxRowText;
    qsizetype taken = 0;
    const LogLine* first = &lines.at(head);
    for (const LogLine* row = first; row && taken <= kMaxRowText && left > 0; row = lines.find(row->next())) {
        const QStringView piece = row == first ? QStringView(row->text) : row->content();
        taken += piece.size();
        const QStringView shown = piece.first(std::min(piece.size(), left));
        left -= shown.size();
        feed(shown);
    }
}

qsizetype shownLength(const LogLines& lines, int head)
{
    qsizetype length = 0;
    feedRowText(lines, head, [&length](QStringView piece) { length += piece.size(); });
    return length;
}

} // namespace

VisibleRows::VisibleRows(const SearchView& view)
{
    if (const LogView* log = view.searchedLog()) {
        const LogLines& lines = log->lines();
        m_lines = &lines;
        for (int index = 0; index < lines.size(); ++index) {
            const LogLine& head = lines.at(index);
            // The rows a long line goes on in belong to the row it began in.
            if (lines.contains(head.previous()))
                continue;
            bool shown = false;
            bool empty = true;
            for (const LogLine* row = &head; row; row = lines.find(row->next())) {
                shown = shown || lines.isShown(*row);
                empty = empty && (row == &head ? row->text.isEmpty() : row->content().isEmpty());
                if (shown && !empty)
                    break;
            }
            if (!shown || empty)
                continue;
            m_heads.push_back(index);
        }
        m_size = qsizetype(m_heads.size());
    } else if (const QTreeWidget* records = view.searchedRecords()) {
        for (int index = 0; index < records->topLevelItemCount(); ++index) {
            const QTreeWidgetItem* item = records->topLevelItem(index);
            if (!view.recordShown(item))
                continue;
            const QJsonObject record = item->data(0, Qt::UserRole).toJsonObject();
            bool truncated = false;
            QJsonObject row{{QStringLiteral("text"), cutText(recordText(record.value(QLatin1String("text"))), &truncated)},
                            {QStringLiteral("truncated"), truncated}};
            for (const char* key : {"time", "format"}) {
                if (record.contains(QLatin1String(key)))
                    row.insert(QLatin1String(key), record.value(QLatin1String(key)));
            }
            m_records.append(row);
        }
        m_size = m_records.size();
    }
}

QJsonObject VisibleRows::at(qsizetype index) const
{
    if (index < 0 || index >= m_size)
        return {};
    if (!m_lines)
        return m_records.at(index).toObject();
    const int head = m_heads[std::size_t(index)];
    bool truncated = false;
    return QJsonObject{
        {QStringLiteral("text"), cutText(rowText(*m_lines, head), &truncated)},
        {QStringLiteral("line"), head},
        {QStringLiteral("truncated"), truncated},
    };
}

void VisibleRows::addTo(QCryptographicHash& hash) const
{
    if (!m_lines) {
        hash.addData(QJsonDocument(m_records).toJson(QJsonDocument::Compact));
        return;
    }
    // Every row's line, length and characters as shown, in two running
    // hashes of different seeds: the fingerprint only has to change with
    // the display, and SHA-256 over a full log's text took an agent's
    // search a few milliseconds of the window's thread at every page.
    // The two end up in the SHA-256 with the filter.
    std::size_t first = 0x9e3779b97f4a7c15u;
    std::size_t second = 0xc2b2ae3d27d4eb4fu;
    const auto feed = [&first, &second](const void* data, std::size_t size) {
        first = qHashBits(data, size, first);
        second = qHashBits(data, size, second ^ 0x165667b19e3779f9u);
    };
    for (const int head : m_heads) {
        const qint64 prefix[2] = {head, shownLength(*m_lines, head)};
        feed(prefix, sizeof prefix);
        feedRowText(*m_lines, head, [&feed](QStringView piece) {
            feed(piece.data(), std::size_t(piece.size()) * sizeof(QChar));
        });
    }
    const quint64 sums[3] = {quint64(first), quint64(second), quint64(m_heads.size())};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(sums), sizeof sums));
}

namespace {

SearchView* findView(const QList<SearchView*>& views, const QString& viewId)
{
    for (SearchView* view : views) {
        if (!viewId.isEmpty() && view->searchId() == viewId)
            return view;
    }
    return nullptr;
}

// The view takes criteria that passed their trial on its rows. Criteria it
// holds already change nothing: an agent paging with the filter it set does
// not have the view filtered and the workspace written again each time.
void applyFilter(Window* root, FilterBox* box, const QJsonObject& settings)
{
    if (settings == box->filter().settings() && !box->isSwitchedOff())
        return;
    box->restore(settings);
    // The rows it passed on may be few: the view tries it again as they
    // change, and a filter it switches off leaves the workspace at once.
    box->holdToTrial();
    QObject::connect(box, &FilterBox::switchedOff, root->workspace(), &Workspace::saveSoon, Qt::UniqueConnection);
    root->workspace()->saveSoon();
}

// The page of rows the arguments ask for, as the view shows them now.
QJsonObject searchPage(Channel* channel, const SearchView& view, const QJsonObject& arguments)
{
    const FilterBox* box = view.searchFilter();
    const qsizetype first = static_cast<qsizetype>(argument("offset").integerIn(arguments));
    const qsizetype count = static_cast<qsizetype>(argument("limit").integerIn(arguments));
    const QJsonObject filter = box->filter().settings();
    const VisibleRows rows(view);
    QCryptographicHash fingerprint(QCryptographicHash::Sha256);
    fingerprint.addData(compact(filter));
    rows.addTo(fingerprint);
    const QString snapshot = QString::fromLatin1(fingerprint.result().toHex());
    const QJsonValue given = argument("snapshot").valueIn(arguments);
    if (!given.isUndefined() && given.toString() != snapshot)
        fail(QStringLiteral("显示内容已变化，请从 offset=0 重新搜索"));

    QJsonArray page;
    qsizetype bytes = 0;
    for (qsizetype index = first; index < rows.size() && page.size() < count; ++index) {
        const QJsonObject row = rows.at(index);
        const qsizetype size = compact(row).size();
        if (!page.isEmpty() && bytes + size > kMaxPageBytes)
            break;
        bytes += size;
        page.append(row);
    }
    const qsizetype next = first + page.size();
    return QJsonObject{
        {QStringLiteral("channel_id"), channel->id()},
        {QStringLiteral("view_id"), view.searchId()},
        {QStringLiteral("scope"), QStringLiteral("gui_display")},
        {QStringLiteral("filter"), filter},
        {QStringLiteral("error"), box->filter().error},
        {QStringLiteral("rows"), page},
        {QStringLiteral("snapshot"), snapshot},
        {QStringLiteral("total_matches"), rows.size()},
        {QStringLiteral("next_offset"), next},
        {QStringLiteral("has_more"), next < rows.size()},
    };
}

// Where a log's rows end now: a search decides the rows it found, and those
// that come while it does are left to the turn that answers, or a flood of
// them would keep it from ever answering.
qint64 rowsEnd(const SearchView& view)
{
    const LogView* log = view.searchedLog();
    return log ? log->lines().endId() : 0;
}

// Decides the view's rows for its filter until the budget is spent; whether
// all are decided, so that a page of them is read without trying the filter
// on every row in one turn of the window. A log's rows from `until` on wait
// for the page.
bool decideRows(const SearchView& view, qint64 budgetNanos, qint64 until)
{
    if (const LogView* log = view.searchedLog())
        return log->lines().decideWithin(budgetNanos, until);
    const QTreeWidget* records = view.searchedRecords();
    if (!records)
        return true;
    // Rows decided before are quick to go past: their answers are kept.
    QElapsedTimer clock;
    clock.start();
    const int count = records->topLevelItemCount();
    for (int index = 0; index < count; ++index) {
        view.recordShown(records->topLevelItem(index));
        if (index + 1 < count && clock.nsecsElapsed() >= budgetNanos)
            return false;
    }
    return true;
}

// The page the arguments ask for once the view's rows are all decided,
// nothing before; the view is found again each time, as it may have gone.
SearchWait::Pager pageOnceDecided(Window* root, Channel* channel, const QString& viewId, const QJsonObject& arguments)
{
    return [guardRoot = QPointer<Window>(root), guardChannel = QPointer<Channel>(channel), viewId, arguments,
            until = std::optional<qint64>()]() mutable -> std::optional<QJsonObject> {
        if (!guardRoot)
            fail(kGone);
        if (!guardChannel)
            fail(kNotFound);
        SearchView* view = findView(searchViews(guardRoot.data(), guardChannel.data()), viewId);
        if (!view)
            fail(kNotFound);
        // The view the search reads is brought up to date, and nothing else
        // of the page: a hidden page's script results, plots and buttons wait
        // for its own tick.
        const QPointer<FilterBox> box = view->searchFilter();
        view->catchUpForSearch();
        if (!box)
            fail(kNotFound);
        if (!until)
            until = rowsEnd(*view);
        if (!decideRows(*view, kDecideBudgetNanos, *until))
            return std::nullopt;
        return searchPage(guardChannel.data(), *view, arguments);
    };
}

// The page at once when the view's rows are decided within this turn's
// budget; else over the next turns.
QFuture<QJsonObject> answerOnceDecided(Window* root, Channel* channel, SearchView& view, const QJsonObject& arguments)
{
    const qint64 until = rowsEnd(view);
    if (decideRows(view, kDecideBudgetNanos, until))
        return ready(searchPage(channel, view, arguments));
    auto* wait = new SearchWait(view.searchFilter());
    QFuture<QJsonObject> answer = wait->promise.future();
    const SearchWait::Pager pager = pageOnceDecided(root, channel, view.searchId(), arguments);
    QTimer::singleShot(1, Qt::PreciseTimer, wait, [wait, pager] { wait->answerWhenReady(pager); });
    return answer;
}

// Once the criteria passed their trial: the view as it is by then takes
// them, and the agent gets the page it asked for once the view's rows are
// decided by them, a bounded piece a turn.
void answerAfterTrial(SearchWait* wait, Window* root, Channel* channel, const QString& viewId,
                      const QJsonObject& arguments, const QJsonObject& settings)
{
    if (!root)
        fail(kGone);
    if (!channel)
        fail(kNotFound);
    SearchView* view = findView(searchViews(root, channel), viewId);
    if (!view)
        fail(kNotFound);
    FilterBox* box = view->searchFilter();
    if (!box)
        fail(kNotFound);
    applyFilter(root, box, settings);
    // The trial goes now; the wait stays as long as the view.
    wait->setParent(box);
    wait->answerWhenReady(pageOnceDecided(root, channel, viewId, arguments));
}

} // namespace

QJsonObject listGuiSearchViews(Window* root, Channel* channel)
{
    if (!root)
        fail(kGone);
    root->mcpBridge()->openHeldPages();
    return listResult(channel, searchViews(root, channel));
}

QFuture<QJsonObject> searchGui(Window* root, Channel* channel, const QJsonObject& arguments)
{
    if (!root)
        fail(kGone);
    root->mcpBridge()->openHeldPages();
    const QList<SearchView*> views = searchViews(root, channel);
    const QString viewId = argument("view_id").valueIn(arguments).toString();
    SearchView* found = findView(views, viewId);
    if (!found)
        fail(kNotFound);
    const SearchView& view = *found;
    const QPointer<FilterBox> box = view.searchFilter();
    found->catchUpForSearch();
    if (!box)
        fail(kNotFound);

    checkRanges(arguments, searchLogsArguments());
    const bool hasFilter = argument("filter").givenIn(arguments);
    const bool hasSnapshot = argument("snapshot").givenIn(arguments);
    if (hasFilter && hasSnapshot)
        fail(QStringLiteral("更新 filter 时不要传旧 snapshot；先更新搜索，再使用返回的 snapshot 分页"));
    if (!hasFilter)
        return answerOnceDecided(root, channel, *found, arguments);
    const QJsonObject settings = mergedFilter(view, argument("filter").given(arguments));
    // The filter the view already holds has been through its rows: the trial
    // is only for a new one, so paging through results costs nothing more.
    // One the view switched off as slow is tried again before it comes back.
    if (settings == box->filter().settings() && !box->isSwitchedOff())
        return answerOnceDecided(root, channel, *found, arguments);

    // An expression that backtracks for long on the rows would hold the
    // window over the whole log, and again for every row that arrives: the
    // criteria go over a copy of the rows on a worker first, and only
    // criteria that get through all of them within the budget reach the view.
    SearchFilter criteria;
    criteria.restore(settings);
    TrialRun* run = box->lane()->start(criteria, kMaxFilterMillis, box);
    if (!run)
        fail(kBusy);
    auto* wait = new SearchWait(run);
    QFuture<QJsonObject> answer = wait->promise.future();
    const QPointer<Window> guardRoot(root);
    const QPointer<Channel> guardChannel(channel);
    QObject::connect(run, &TrialRun::decided, wait,
                     [run, wait, guardRoot, guardChannel, viewId, arguments, settings](bool quick) {
                         // The wait goes with its trial, answered.
                         run->deleteLater();
                         if (!quick) {
                             wait->refuse(run->undecidable() ? SearchFilter::kUndecidedText : kSlow);
                             return;
                         }
                         try {
                             answerAfterTrial(wait, guardRoot.data(), guardChannel.data(), viewId, arguments,
                                              settings);
                         } catch (const std::exception& error) {
                             wait->refuse(errorText(error));
                         }
                     });
    return answer;
}

} // namespace vn
