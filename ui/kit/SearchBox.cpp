/*
 * A line edit that paints a search icon into its left margin and has a clear button at its right,
 * shown only while there is text. The text margins keep typed text off both. The clear button
 * takes no focus, so after it empties the field it hands focus back to the edit, and typing can go
 * on.
 */
#include "ui/kit/SearchBox.h"

#include "ui/kit/IconButton.h"
#include "ui/kit/IconPainter.h"
#include "ui/kit/Role.h"

#include <QPainter>

namespace vn {

SearchBox::SearchBox(QWidget* parent)
    : QLineEdit(parent)
    , m_clear(new IconButton(QStringLiteral("close"), QStringLiteral("清空搜索"), this))
{
    setObjectName(QStringLiteral("searchBox"));
    setRole(this, Role::SearchField);
    setClearButtonEnabled(false);
    setTextMargins(25, 0, 28, 0);
    setMinimumWidth(70);
    setMaximumWidth(260);
    m_clear->setObjectName(QStringLiteral("clearSearch"));
    m_clear->setFixedSize(26, 26);
    m_clear->setFocusPolicy(Qt::NoFocus);
    m_clear->hide();
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        clear();
        setFocus(Qt::OtherFocusReason);
    });
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString& text) { m_clear->setVisible(!text.isEmpty()); });
}

void SearchBox::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    // Keeps the 26-pixel clear button 5 pixels from the right edge and centred vertically; this
    // runs after the base resize so width() and height() are the new size.
    m_clear->move(width() - m_clear->width() - 5, (height() - m_clear->height()) / 2);
}

void SearchBox::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    QPainter painter(this);
    drawIcon(painter, QStringLiteral("search"), QRectF(11, (height() - 17) / 2, 17, 17),
             m_clear->theme.muted, 0);
}

} // namespace vn
