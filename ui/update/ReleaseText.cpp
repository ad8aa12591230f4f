#include "ui/update/ReleaseText.h"

#include "ui/kit/PlainText.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QUrl>

#include <vector>

namespace vn {

namespace {

// The document of release notes. It never loads a resource: the base would
// read a named file, ask the browser (which reads files too) or the network,
// and then any resource provider.
class NotesDocument : public QTextDocument {
public:
    explicit NotesDocument(QObject* parent) : QTextDocument(parent)
    {
        setResourceProvider([](const QUrl&) { return QVariant(); });
    }

protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

struct Picture {
    int position = 0;
    QString alt;
    QTextCharFormat format;  // the picture's, for the link it may stand in
};

struct Tip {
    int position = 0;
    int length = 0;
    QString text;
};

// Every picture becomes its alt text, and every tool tip (a link's title)
// shows literally: a browser shows a title as a tool tip, which would read
// markup and load what it names.
void disarm(QTextDocument* document)
{
    std::vector<Picture> pictures;
    std::vector<Tip> tips;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat()) {
                // Pictures side by side with the same format share a fragment.
                for (int offset = 0; offset < fragment.length(); ++offset)
                    pictures.push_back({fragment.position() + offset,
                                        format.stringProperty(QTextFormat::ImageAltText), format});
            } else if (!format.toolTip().isEmpty()) {
                const QString tip = plainToolTip(format.toolTip());
                if (tip != format.toolTip())
                    tips.push_back({fragment.position(), fragment.length(), tip});
            }
        }
    }
    for (const Tip& tip : tips) {
        QTextCursor cursor(document);
        cursor.setPosition(tip.position);
        cursor.setPosition(tip.position + tip.length, QTextCursor::KeepAnchor);
        QTextCharFormat change;
        change.setToolTip(tip.text);
        cursor.mergeCharFormat(change);
    }
    // From the end, so that the positions before stay where they were.
    for (auto it = pictures.rbegin(); it != pictures.rend(); ++it) {
        QTextCharFormat text;
        text.setFont(it->format.font());
        if (it->format.isAnchor()) {
            text.setAnchor(true);
            text.setAnchorHref(it->format.anchorHref());
        }
        QTextCursor cursor(document);
        cursor.setPosition(it->position);
        cursor.setPosition(it->position + 1, QTextCursor::KeepAnchor);
        cursor.insertText(it->alt, text);
    }
}

} // namespace

QString mebibytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'f', 1);
}

QString releaseDate(const QString& publishedAt)
{
    const QDateTime time = QDateTime::fromString(publishedAt, Qt::ISODate);
    return time.isValid() ? time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

void renderNotes(QTextBrowser* browser, const QString& markdown)
{
    // Read into a document that nothing lays out yet: laying out a picture
    // reads the file it names, whatever the document's own loading does. The
    // browser shows it once no picture is left, and deletes the one before.
    auto* document = new NotesDocument(browser);
    document->setDefaultFont(browser->document()->defaultFont());
    document->setMarkdown(markdown, QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub)
                                        | QTextDocument::MarkdownNoHTML);
    disarm(document);
    browser->setDocument(document);
}

void openHttpsLinksOnly(QTextBrowser* browser)
{
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser, [](const QUrl& url) {
        if (url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
    });
}

} // namespace vn
