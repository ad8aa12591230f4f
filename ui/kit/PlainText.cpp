#include "ui/kit/PlainText.h"

#include <QLabel>
#include <QMessageBox>
#include <QTextDocument>

namespace vn {

QString plainToolTip(const QString& text)
{
    QString shown = text;
    if (shown.size() > kMaxToolTipLength) {
        qsizetype end = kMaxToolTipLength;
        if (shown.at(end - 1).isHighSurrogate())
            --end;
        shown = shown.left(end) + QChar(0x2026);
    }
    // Anything Qt would not take for markup is shown as it is already, and
    // keeps the plain tip's own look.
    if (!Qt::mightBeRichText(shown))
        return shown;
    return QStringLiteral("<p style='white-space:pre'>") + shown.toHtmlEscaped() + QStringLiteral("</p>");
}

QLabel* plainLabel(const QString& text, const QString& objectName)
{
    auto* label = makePlain(new QLabel);
    label->setText(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

QLabel* wrappedLabel(const QString& text, const QString& objectName)
{
    QLabel* label = plainLabel(text, objectName);
    label->setWordWrap(true);
    return label;
}

QLabel* makePlain(QLabel* label)
{
    label->setTextFormat(Qt::PlainText);
    return label;
}

QMessageBox* makePlain(QMessageBox* box)
{
    box->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own that the box's format
    // does not reach.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    return box;
}

QString menuText(QString name)
{
    return name.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace vn
