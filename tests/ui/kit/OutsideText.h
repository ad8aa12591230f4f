#pragma once

// Texts from outside (an agent's names, a device's words, a peer's errors) and
// how to tell that a widget shows them literally and loads nothing they name.

#include "ui/kit/PlainText.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <sys/inotify.h>
#include <unistd.h>

namespace vn::test {

// A picture of the test's own that outside texts name: Qt reads a file that
// is there itself, before any resource handler is asked, so its openings are
// counted at the file.
inline QString probePicture()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        const QString file = folder.filePath(QStringLiteral("probe.png"));
        QFile probe(file);
        if (probe.open(QIODevice::WriteOnly))
            probe.write("not a picture");
        return file;
    }();
    return path;
}

// A picture that is not there: a text that tries to load it asks the
// resource handler.
inline QString missingPicture()
{
    return probePicture() + QStringLiteral(".missing");
}

// Texts Qt would take for markup if they reached it unguarded. Each names
// pictures or links it must never load.
inline void outsideTextRows()
{
    const QString probe = probePicture();
    const QString missing = missingPicture();
    QTest::addColumn<QString>("text");
    QTest::newRow("picture") << QStringLiteral("<img src=%1>").arg(probe);
    QTest::newRow("picture after a name") << QStringLiteral("COM1 <img src=\"file://%1\"> <img src=%2>").arg(probe, missing);
    QTest::newRow("bold") << QStringLiteral("<b>bold</b> name <img src=%1>").arg(missing);
    QTest::newRow("link") << QStringLiteral("<a href=\"file:///etc/passwd\">link</a>");
    QTest::newRow("entity") << QStringLiteral("a &lt; b");
    QTest::newRow("lines") << QStringLiteral("first\n<img src=%1>  spaced\tend").arg(probe);
    QString longName = QStringLiteral("<img src=%1>").arg(probe);
    longName += QString(100000 - longName.size(), QLatin1Char('n'));
    QTest::newRow("100,000 characters") << longName;
}

// Counts the pictures text documents try to load while it lives: each
// opening of the probe picture, and each resource the handler is asked for
// (which gets a tiny picture).
class ResourceLoads {
public:
    ResourceLoads()
        : m_watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_watch >= 0)
            inotify_add_watch(m_watch, QFile::encodeName(probePicture()).constData(), IN_OPEN);
        QTextDocument::setDefaultResourceProvider([this](const QUrl&) {
            ++m_asked;
            return QVariant(QImage(1, 1, QImage::Format_ARGB32));
        });
    }
    ~ResourceLoads()
    {
        QTextDocument::setDefaultResourceProvider({});
        if (m_watch >= 0)
            ::close(m_watch);
    }
    ResourceLoads(const ResourceLoads&) = delete;
    ResourceLoads& operator=(const ResourceLoads&) = delete;

    int count()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t got = 0;
        while (m_watch >= 0 && (got = ::read(m_watch, buffer, sizeof buffer)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                m_opened += (event->mask & IN_OPEN) ? 1 : 0;
                at += ssize_t(sizeof(inotify_event)) + event->len;
            }
        }
        return m_asked + m_opened;
    }

private:
    int m_watch = -1;
    int m_asked = 0;
    int m_opened = 0;
};

// The characters a label or tool tip with this text and format puts on screen.
inline QString shownText(const QString& text, Qt::TextFormat format = Qt::AutoText)
{
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text));
    return rich ? QTextDocumentFragment::fromHtml(text).toPlainText() : text;
}

// What a tool tip of `text` is expected to show: all of it, or its start.
inline QString tipOf(const QString& text)
{
    return text.size() > kMaxToolTipLength ? text.left(kMaxToolTipLength) + QChar(0x2026) : text;
}

// The tool tip on screen, if one is shown.
inline QLabel* shownToolTip()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QTipLabel") && widget->isVisible())
            return qobject_cast<QLabel*>(widget);
    }
    return nullptr;
}

// Asks `widget` for its tool tip at `at` as hovering would, and returns what
// the tip shows (empty when none came up).
inline QString hover(QWidget* widget, QPoint at)
{
    QToolTip::hideText();
    QHelpEvent event(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);
    QLabel* tip = shownToolTip();
    if (!tip)
        return QString();
    const QString shown = shownText(tip->text(), tip->textFormat());
    QToolTip::hideText();
    return shown;
}

// Paints the widget at its size, as the screen would.
inline void paint(QWidget* widget)
{
    widget->grab();
}

} // namespace vn::test
