/*
 * Shows one message at a time in a frame that floats over its parent, with detail, all and close
 * buttons beside the text. showText sets the text, resizes to fit, shows and raises the frame, and
 * restarts a single-shot timer. The frame hides itself when that timer runs out or close is
 * clicked. Clicks on the detail and all buttons are passed on as the detailRequested and
 * allRequested signals.
 */
#include "ui/window/AiToast.h"

#include "ui/kit/Factories.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace vn {

AiToast::AiToast(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("aiToast"));
    setProperty("roundedPopup", true);
    setAttribute(Qt::WA_StyledBackground);
    // Long summaries wrap or are cut within 560 pixels instead of stretching the toast across the
    // page.
    setMaximumWidth(560);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 7, 7, 7);
    layout->setSpacing(8);

    // Summaries come from agents and are shown as they were written.
    text = plainLabel(QString(), QStringLiteral("aiToastText"));
    // Stretch factor 1 gives the text all spare width, so the buttons stay at their natural size
    // on the right.
    layout->addWidget(text, 1);

    detail = withRole(button(QStringLiteral("详情"), QStringLiteral("outline")), Role::OutlineButton);
    detail->setObjectName(QStringLiteral("aiToastDetail"));
    detail->setFixedHeight(26);
    layout->addWidget(detail);

    all = withRole(button(QStringLiteral("全部记录"), QStringLiteral("outline")), Role::OutlineButton);
    all->setObjectName(QStringLiteral("aiToastAll"));
    all->setFixedHeight(26);
    layout->addWidget(all);

    close = new IconButton(QStringLiteral("close"), QStringLiteral("关闭 AI 活动提示"), this);
    close->setObjectName(QStringLiteral("aiToastClose"));
    close->setFixedSize(24, 24);
    layout->addWidget(close);

    timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("toastTimer"));
    timer->setSingleShot(true);
    timer->setInterval(HideAfterMs);

    connect(detail, &QPushButton::clicked, this, &AiToast::detailRequested);
    connect(all, &QPushButton::clicked, this, &AiToast::allRequested);
    connect(close, &IconButton::clicked, this, &QWidget::hide);
    connect(timer, &QTimer::timeout, this, &QWidget::hide);
    // Starts hidden; only showText makes it visible.
    hide();
}

void AiToast::showText(const QString& message)
{
    text->setText(message);
    // Recomputes the size for the new text, so a short message after a long one shrinks the frame
    // again.
    adjustSize();
    show();
    raise();
    // Restarting a running single-shot timer pushes the hide back. A stream of messages keeps the
    // toast up until HideAfterMs after the last one.
    timer->start();
}

} // namespace vn
