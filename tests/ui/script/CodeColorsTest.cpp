/*
 * Tests the script highlighter by attaching CodeColors to a real CodeEdit and reading back the
 * foreground colour it left in each block's layout formats. Colored sets the editor's text colour
 * to light or dark, which is expected to select the matching palette, then forces a full highlight
 * so results can be read at once. colourAt finds the format covering a character, and colourOf
 * turns a role into the expected palette colour. Role::None and an unformatted character both give
 * an invalid QColor, so they compare equal. The tests cover token spans, the fixed palette
 * colours, and recolouring after a style or palette change.
 */
#include "ui/script/CodeColors.h"
#include "ui/script/CodeEdit.h"

#include <QApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using namespace vn;

namespace {

enum class Role { None, Keyword, Number, Function, String, Comment };

QColor colourOf(const CodeColors::Palette& p, Role role)
{
    switch (role) {
    case Role::Keyword: return p.keyword;
    case Role::Number: return p.number;
    case Role::Function: return p.function;
    case Role::String: return p.string;
    case Role::Comment: return p.comment;
    case Role::None: break;
    }
    return QColor();
}

// The foreground the highlighter gave the character at `position` of the
// document (invalid when it gave none).
QColor colourAt(const QTextDocument* document, int position)
{
    // findBlock gives the line holding the position; format ranges are relative to that block's
    // start, hence the offset.
    const QTextBlock block = document->findBlock(position);
    const int offset = position - block.position();
    QColor found;
    // If several ranges cover the offset, the last one listed wins.
    for (const QTextLayout::FormatRange& range : block.layout()->formats())
        if (offset >= range.start && offset < range.start + range.length)
            found = range.format.foreground().color();
    return found;
}

// The editor with the text coloured in the light or dark set.
struct Colored {
    CodeEdit editor;
    explicit Colored(const QString& text, bool dark = false)
    {
        QPalette palette = editor.palette();
        // The highlighter is expected to follow this text colour: light text selects the dark
        // palette, as palettes() checks.
        palette.setColor(QPalette::Text, dark ? QColor(0xe8, 0xe8, 0xe0) : QColor(0x28, 0x39, 0x2f));
        editor.setPalette(palette);
        editor.setPlainText(text);
        auto* colors = new CodeColors(editor.document(), &editor);
        editor.setHighlighter(colors);
        colors->rehighlight();   // a new highlighter colours from the event loop
    }
    QColor at(const QString& needle, int skip = 0) const
    {
        const QString text = editor.toPlainText();
        // skip moves on to later occurrences, each search starting one character past the previous
        // match.
        qsizetype index = text.indexOf(needle);
        for (int i = 0; i < skip; ++i)
            index = text.indexOf(needle, index + 1);
        return colourAt(editor.document(), int(index));
    }
};

} // namespace

// Registers Role so QFETCH can store it in the data table.
Q_DECLARE_METATYPE(Role)

class CodeColorsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void spans_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("skip");
        QTest::addColumn<Role>("role");
        // uint16_t is coloured as a keyword, just like int.
        QTest::newRow("type name") << "static uint16_t n;" << "uint16_t" << 0 << Role::Keyword;
        QTest::newRow("keyword") << "int x = 5;" << "int" << 0 << Role::Keyword;
        QTest::newRow("decimal") << "int x = 5;" << "5" << 0 << Role::Number;
        QTest::newRow("plain name") << "int x = 5;" << "x" << 0 << Role::None;
        QTest::newRow("hex") << "x = 0x1F;" << "0x1F" << 0 << Role::Number;
        // Only the exponent part is looked up here; it must share the number colour.
        QTest::newRow("exponent") << "x = 3.5e-2;" << "e-2" << 0 << Role::Number;
        QTest::newRow("float suffix number") << "x = 1.5f;" << "1.5" << 0 << Role::Number;
        QTest::newRow("float suffix itself") << "x = 1.5f;" << "f;" << 0 << Role::None;
        QTest::newRow("built-in call") << "v = read_u8(data, 0);" << "read_u8" << 0 << Role::Function;
        // if and return followed by a parenthesis take the function colour, not the keyword
        // colour.
        QTest::newRow("keyword before parenthesis") << "if (x) return(1);" << "if" << 0 << Role::Function;
        QTest::newRow("return before parenthesis") << "if (x) return(1);" << "return" << 0 << Role::Function;
        QTest::newRow("string") << "emit(\"温度\", 1);" << "温度" << 0 << Role::String;
        QTest::newRow("keyword in string") << "emit(\"int 5\", 1);" << "int 5" << 0 << Role::String;
        // The backslash-escaped quote does not end the string, so the b before it and the quote
        // after it stay string-coloured.
        QTest::newRow("escaped quote") << "emit(\"a\\\"b\", 1);" << "b\"" << 0 << Role::String;
        QTest::newRow("line comment") << "x = 1; // note 5" << "note" << 0 << Role::Comment;
        QTest::newRow("number in comment") << "x = 1; // note 5" << "5" << 0 << Role::Comment;
        QTest::newRow("slashes in string") << "emit(\"a // b\", 1); x" << "x" << 0 << Role::Comment;
        QTest::newRow("block comment") << "a /* b */ c" << "b" << 0 << Role::Comment;
        QTest::newRow("after block comment") << "a /* b */ c" << "c" << 0 << Role::None;
        QTest::newRow("two block comments") << "/* a */ b /* c */" << "c" << 0 << Role::Comment;
        // A block comment left open at the end of a line keeps colouring the following lines until
        // its closer.
        QTest::newRow("open comment carries") << "a /* b\nint c */ d" << "int" << 0 << Role::Comment;
        QTest::newRow("closed comment ends") << "a /* b\nint c */ d" << "d" << 0 << Role::None;
        // The slash right after the opener does not close the comment, so it runs on to the next
        // line.
        QTest::newRow("opener then slash") << "/*/ int\nx" << "x" << 0 << Role::Comment;
        QTest::newRow("opener in string") << "emit(\"/*\", 1);\nint y;" << "int" << 0 << Role::Comment;
        QTest::newRow("opener after line comment") << "// /*\nint y; */ z" << "z" << 0 << Role::None;
        QTest::newRow("carried past line comment") << "// /*\nint y; */ z" << "int" << 0 << Role::Comment;
    }

    void spans()
    {
        QFETCH(QString, text);
        QFETCH(QString, needle);
        QFETCH(int, skip);
        QFETCH(Role, role);
        // Each row is checked under both palettes, with the expected colour looked up in the
        // palette the text colour selects.
        for (const bool dark : {false, true}) {
            const Colored colored(text, dark);
            QCOMPARE(colored.at(needle, skip), colourOf(CodeColors::palette(dark), role));
        }
    }

    // The colour sets themselves, light text meaning a dark theme.
    void palettes()
    {
        // Light text (dark = true) must give the dark palette's keyword colour; dark text must
        // give the light palette's.
        QCOMPARE(Colored(QStringLiteral("int"), true).at(QStringLiteral("int")), QColor(0xe9, 0xbb, 0x78));
        QCOMPARE(Colored(QStringLiteral("int"), false).at(QStringLiteral("int")), QColor(0x94, 0x53, 0x26));
        QCOMPARE(CodeColors::palette(false).comment, QColor(0x75, 0x83, 0x71));
        QCOMPARE(CodeColors::palette(true).string, QColor(0xb6, 0xce, 0x9b));
    }

    // A style change (a new theme) re-colours the whole script.
    void themeChange()
    {
        Colored colored(QStringLiteral("int x;"), false);
        QCOMPARE(colored.at(QStringLiteral("int")), CodeColors::palette(false).keyword);
        QPalette palette = colored.editor.palette();
        palette.setColor(QPalette::Text, QColor(0xf0, 0xf0, 0xf0));
        colored.editor.setPalette(palette);
        // After the palette and the style sheet both turn the text light, the keyword must already
        // carry the dark palette's colour, read without waiting for the event loop.
        colored.editor.setStyleSheet(QStringLiteral("QPlainTextEdit { color: #f0f0f0; }"));
        QCOMPARE(colored.at(QStringLiteral("int")), CodeColors::palette(true).keyword);
    }

    // A new palette alone re-colours it too, either way.
    void paletteChange()
    {
        for (const bool dark : {false, true}) {
            Colored colored(QStringLiteral("int x;"), dark);
            QCOMPARE(colored.at(QStringLiteral("int")), CodeColors::palette(dark).keyword);
            QPalette palette = colored.editor.palette();
            // Each pass sets the opposite text colour, so the palette flips light to dark in one
            // pass and dark to light in the other.
            palette.setColor(QPalette::Text, dark ? QColor(0x28, 0x39, 0x2f) : QColor(0xf0, 0xf0, 0xf0));
            colored.editor.setPalette(palette);
            // Compared straight after setPalette: the recolouring is expected to be done before
            // control returns here.
            QCOMPARE(colored.at(QStringLiteral("int")), CodeColors::palette(!dark).keyword);
        }
    }
};

QTEST_MAIN(CodeColorsTest)
#include "CodeColorsTest.moc"
