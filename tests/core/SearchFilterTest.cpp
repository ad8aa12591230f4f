/*
 * Tests how vn::SearchFilter turns text and four switches into groups of terms, where a line
 * matches when every term of any one group matches it. The helper make sets the switches and
 * compiles, and terms reads the compiled groups back as pattern strings, so the expected results
 * can be written as plain terms. Data-driven slots cover splitting on && and ||, compile errors
 * that leave no groups and let every line through, and matching under each switch. Other slots
 * cover the three-way verdict when the regex engine gives up, the JSON round trip of settings, and
 * copying.
 */
#include "core/SearchFilter.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using vn::SearchFilter;

namespace {

// The filter's switches, all off unless named.
struct Switches {
    // The fields keep this order because make's callers use designated initializers, which C++20
    // requires in declaration order; {.regex = true, .logical = true} would not compile.
    bool logical = false;
    bool regex = false;
    bool wholeWord = false;
    bool caseSensitive = false;
};

// Copies every switch onto the filter and calls compile last, so the groups and error read by the
// tests reflect these settings; the filter is returned by value, which copiesCarryCompiledGroups
// relies on.
SearchFilter make(const QString& text, const Switches& on = {})
{
    SearchFilter f;
    f.text = text;
    f.logical = on.logical;
    f.regex = on.regex;
    f.whole_word = on.wholeWord;
    f.case_sensitive = on.caseSensitive;
    f.compile();
    return f;
}

// Flattens the compiled groups into one QStringList per group, holding each term's pattern text in
// order.
QList<QStringList> terms(const SearchFilter& f)
{
    QList<QStringList> out;
    for (const auto& group : f.groups) {
        QStringList g;
        // A regular expression carries the engine's step limit ahead of the term.
        static const QRegularExpression limit(QStringLiteral("^\\(\\*LIMIT_MATCH=\\d+\\)"));
        for (const auto& e : group)
            g.append(QString(e.pattern()).remove(limit));
        out.append(g);
    }
    return out;
}

} // namespace

class SearchFilterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // An empty filter lets every line through, even before compile, and compiling empty text gives
    // neither groups nor an error.
    void defaultMatchesEverything()
    {
        SearchFilter f;
        QVERIFY(f.matches(QString()));
        QVERIFY(f.matches(QStringLiteral("anything")));
        f.compile();
        QVERIFY(f.error.isEmpty());
        QVERIFY(f.groups.isEmpty());
    }

    // && binds tighter than ||, so "a && b || c || d && e" gives three groups: [a,b], [c], [d,e].
    // A single | or & is plain text. Quotes protect operators, \" yields a literal quote, and any
    // other backslash is kept so regex escapes such as \d survive. Each term is trimmed at its
    // ends only.
    void splitting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QStringList>>("groups");
        using G = QList<QStringList>;
        QTest::newRow("and binds tighter") << QStringLiteral("温度 && 报警 || 故障")
                                           << G{{"温度", "报警"}, {"故障"}};
        QTest::newRow("single bar is text") << QStringLiteral("a | b") << G{{"a | b"}};
        QTest::newRow("single ampersand is text") << QStringLiteral("a & b") << G{{"a & b"}};
        QTest::newRow("quoted operator") << QStringLiteral("\"A||B\" && c") << G{{"A||B", "c"}};
        QTest::newRow("escaped quote") << QStringLiteral("say \\\"hi\\\"") << G{{"say \"hi\""}};
        QTest::newRow("backslash kept") << QStringLiteral("\\d+ && ok") << G{{"\\d+", "ok"}};
        QTest::newRow("trimmed, inner spaces kept")
            << QStringLiteral("  温度 报警  && x") << G{{"温度 报警", "x"}};
        QTest::newRow("three groups") << QStringLiteral("a && b || c || d && e")
                                      << G{{"a", "b"}, {"c"}, {"d", "e"}};
    }
    // Each row must compile cleanly; on failure QVERIFY2 prints the filter's own error text.
    void splitting()
    {
        QFETCH(QString, text);
        QFETCH(QList<QStringList>, groups);
        // Regex mode shows the terms as written.
        const SearchFilter f = make(text, {.logical = true, .regex = true});
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(terms(f), groups);
    }

    // Each row uses logical mode with regex off: an operator with an empty side, whether leading,
    // trailing, doubled or followed only by spaces, yields one message, and an unclosed quote
    // yields another.
    void errors_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("error");
        const QString operand = QStringLiteral("逻辑运算符两侧需要填写内容");
        QTest::newRow("trailing or") << QStringLiteral("a ||") << false << operand;
        QTest::newRow("leading or") << QStringLiteral("|| a") << false << operand;
        QTest::newRow("two in a row") << QStringLiteral("a && && b") << false << operand;
        QTest::newRow("trailing and, spaces") << QStringLiteral("a &&   ") << false << operand;
        QTest::newRow("open quote") << QStringLiteral("\"a && b") << false
                                    << QStringLiteral("双引号没有闭合");
    }
    // A failed compile leaves no groups, and matches then accepts any line, so an unfinished
    // filter hides nothing.
    void errors()
    {
        QFETCH(QString, text);
        QFETCH(bool, regex);
        QFETCH(QString, error);
        const SearchFilter f = make(text, {.logical = true, .regex = regex});
        QCOMPARE(f.error, error);
        QVERIFY(f.groups.isEmpty());
        QVERIFY(f.matches(QStringLiteral("nothing to do with it")));
    }

    // With regex on, the error is a fixed prefix followed by more text; the size check proves
    // something follows the prefix.
    void invalidRegex()
    {
        const SearchFilter f = make(QStringLiteral("("), {.regex = true});
        QVERIFY(f.error.startsWith(QStringLiteral("正则表达式无效：")));
        QVERIFY(f.error.size() > QStringLiteral("正则表达式无效：").size());
        QVERIFY(f.groups.isEmpty());
        QVERIFY(f.matches(QStringLiteral("x")));
        // A later bad term drops the groups already built.
        const SearchFilter g = make(QStringLiteral("ok || ("), {.logical = true, .regex = true});
        QVERIFY(!g.error.isEmpty());
        QVERIFY(g.groups.isEmpty());
        // Without regex the same "(" is an ordinary character, so it compiles and finds only a
        // literal parenthesis.
        const SearchFilter literal = make(QStringLiteral("("));
        QVERIFY(literal.error.isEmpty());
        QVERIFY(literal.matches(QStringLiteral("f(x)")));
        QVERIFY(!literal.matches(QStringLiteral("fx")));
    }

    // Columns, in the order rows fill them: text, logical, regex, wholeWord, caseSensitive, line,
    // expected match.
    void matching_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logical");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<bool>("wholeWord");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("match");
        // With logical off, "a && b" is one literal term, so "a b" misses.
        QTest::newRow("literal and") << "a && b" << false << false << false << false << "x a && b y" << true;
        QTest::newRow("literal and, not both") << "a && b" << false << false << false << false << "a b" << false;
        QTest::newRow("and both") << "a && b" << true << false << false << false << "b then a" << true;
        QTest::newRow("and one") << "a && b" << true << false << false << false << "only a" << false;
        QTest::newRow("or either") << "a || b" << true << false << false << false << "just b" << true;
        QTest::newRow("or none") << "a || b" << true << false << false << false << "xyz" << false;
        QTest::newRow("and-or: c") << "a && b || c" << true << false << false << false << "c" << true;
        QTest::newRow("and-or: a b") << "a && b || c" << true << false << false << false << "ab" << true;
        QTest::newRow("and-or: a") << "a && b || c" << true << false << false << false << "a" << false;
        QTest::newRow("quoted or") << "\"A||B\"" << true << false << false << true << "A||B" << true;
        QTest::newRow("quoted or, parts") << "\"A||B\"" << true << false << false << true << "A" << false;
        QTest::newRow("regex digits") << "\\d+ && ok" << true << true << false << false << "42 ok" << true;
        QTest::newRow("regex digits none") << "\\d+ && ok" << true << true << false << false << "ok" << false;
        // A trailing backslash has nothing to escape and stays a literal character of the term.
        QTest::newRow("trailing backslash") << "a\\" << true << false << false << false << "xa\\y" << true;
        QTest::newRow("literal dot") << "a.c" << false << false << false << false << "abc" << false;
        QTest::newRow("case folded") << "Error" << false << false << false << false << "ERROR 1" << true;
        QTest::newRow("case kept") << "Error" << false << false << false << true << "ERROR 1" << false;
        // With wholeWord on, CJK characters, digits and underscore all count as word characters
        // and punctuation does not; in regex mode the bounds wrap the whole pattern, so "a|b"
        // misses "xb".
        QTest::newRow("cjk word inside") << "温度" << false << false << true << false << "温度计" << false;
        QTest::newRow("cjk word alone") << "温度" << false << false << true << false << "当前 温度 25" << true;
        QTest::newRow("cjk word after cjk") << "温度" << false << false << true << false << "当前温度 25" << false;
        QTest::newRow("underscore is word") << "id" << false << false << true << false << "id_1" << false;
        QTest::newRow("digit is word") << "id" << false << false << true << false << "id1" << false;
        QTest::newRow("word with punctuation") << "id" << false << false << true << false << "(id)=1" << true;
        QTest::newRow("word regex group") << "a|b" << false << true << true << false << "xb" << false;
        QTest::newRow("word regex alt") << "a|b" << false << true << true << false << "x b" << true;
        // \w covers CJK letters, so the regex engine is run in Unicode mode.
        QTest::newRow("unicode \\w") << "^\\w+$" << false << true << false << false << "温度" << true;
    }
    void matching()
    {
        QFETCH(QString, text);
        QFETCH(bool, logical);
        QFETCH(bool, regex);
        QFETCH(bool, wholeWord);
        QFETCH(bool, caseSensitive);
        QFETCH(QString, line);
        QFETCH(bool, match);
        const SearchFilter f = make(text, {.logical = logical, .regex = regex, .wholeWord = wholeWord,
                                              .caseSensitive = caseSensitive});
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        QCOMPARE(f.matches(line), match);
    }

    // Lines on which the engine gives up: neither a match nor a miss, unless
    // the rest of the criteria decide the line without them.
    void undecidedLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("logical");
        QTest::addColumn<bool>("regex");
        QTest::addColumn<int>("verdict");
        // Verdicts are carried through the data table as plain ints and compared as ints.
        const int missed = int(SearchFilter::Verdict::Missed);
        const int matched = int(SearchFilter::Verdict::Matched);
        const int undecided = int(SearchFilter::Verdict::Undecided);
        // "(x+)+\d" against a run of x's with no digit backtracks until the engine's step limit
        // stops it. As literal text it is simply missed. A matching OR group decides the line, and
        // a missed term in the same AND group decides it as missed on either side; otherwise the
        // verdict stays undecided.
        QTest::newRow("backtracks without end") << "(x+)+\\d" << false << true << undecided;
        QTest::newRow("the same, literally") << "(x+)+\\d" << false << false << missed;
        QTest::newRow("another group matches") << "(x+)+\\d || xxx" << true << true << matched;
        QTest::newRow("another group misses") << "(x+)+\\d || y" << true << true << undecided;
        QTest::newRow("its group misses after it") << "(x+)+\\d && y" << true << true << missed;
        QTest::newRow("its group misses before it") << "y && (x+)+\\d" << true << true << missed;
        QTest::newRow("its group matches otherwise") << "x && (x+)+\\d" << true << true << undecided;
    }
    // Run with a line of 100 'x' characters, long enough for the nested quantifier to exceed the
    // step limit.
    void undecidedLines()
    {
        QFETCH(QString, text);
        QFETCH(bool, logical);
        QFETCH(bool, regex);
        QFETCH(int, verdict);
        const SearchFilter f = make(text, {.logical = logical, .regex = regex});
        QVERIFY2(f.error.isEmpty(), qPrintable(f.error));
        const QString line(100, QLatin1Char('x'));
        QCOMPARE(int(f.decide(line)), verdict);
        // Let through, never hidden as a miss.
        QCOMPARE(f.matches(line), verdict != int(SearchFilter::Verdict::Missed));
        // A line the same criteria can decide is decided as usual.
        QCOMPARE(f.decide(QStringLiteral("z")), SearchFilter::Verdict::Missed);
    }

    // settings holds exactly the five keys checked below, for a default filter too. restore
    // recompiles, since the restored filter has one group of two terms without a call to compile.
    void jsonRoundTrip()
    {
        SearchFilter f = make(QStringLiteral("温度 && 报警"),
                              {.logical = true, .wholeWord = true, .caseSensitive = true});
        const QJsonObject json = f.settings();
        QCOMPARE(json.size(), 5);
        QCOMPARE(json.value("text").toString(), QStringLiteral("温度 && 报警"));
        QCOMPARE(json.value("case_sensitive").toBool(), true);
        QCOMPARE(json.value("whole_word").toBool(), true);
        QCOMPARE(json.value("regex").toBool(), false);
        QCOMPARE(json.value("logical").toBool(), true);
        SearchFilter back;
        back.restore(json);
        QCOMPARE(back.settings(), json);
        QCOMPARE(back.groups.size(), 1);
        QCOMPARE(back.groups.first().size(), 2);
        QCOMPARE(SearchFilter().settings().size(), 5);
    }

    // restore resets every switch that the object omits to false. A value of the wrong JSON type
    // ("true" as a string, 1 as a number, 5 as text) counts as absent, and an unknown key is
    // ignored. Empty text then compiles to no groups and no error.
    void restoreDefaults()
    {
        SearchFilter f = make(QStringLiteral("x"),
                              {.logical = true, .regex = true, .wholeWord = true, .caseSensitive = true});
        f.restore(QJsonObject{{"text", "abc"}});
        QCOMPARE(f.text, QStringLiteral("abc"));
        QVERIFY(!f.case_sensitive && !f.whole_word && !f.regex && !f.logical);
        f.restore(QJsonObject{{"text", 5}, {"regex", "true"}, {"logical", 1}, {"other", true}});
        QCOMPARE(f.text, QString());
        QVERIFY(!f.regex && !f.logical);
        QVERIFY(f.groups.isEmpty() && f.error.isEmpty());
    }

    // The copy matches by itself, without a compile call, so it carries the compiled groups along
    // with the settings.
    void copiesCarryCompiledGroups()
    {
        const SearchFilter f = make(QStringLiteral("a && b"), {.logical = true});
        const SearchFilter copy = f;
        QVERIFY(copy.matches(QStringLiteral("ab")));
        QVERIFY(!copy.matches(QStringLiteral("a")));
    }
};

// Runs the slots without creating a Qt application object.
QTEST_APPLESS_MAIN(SearchFilterTest)
#include "SearchFilterTest.moc"
