/*
 * Keeps a row of checkable channel buttons, scrolling sideways over the top of the plot, in step
 * with the plot's readout channels. Each button shows the channel's label and its latest y value,
 * with a line icon in the curve's colour and pen. update() must run after any change to the
 * channels, curves, styles, theme or size: nothing refreshes the buttons otherwise. legendButtons
 * maps each channel name to its button and is the only record of which buttons exist. Clicking a
 * button toggles the curve; right-clicking opens the plot's curve menu at the cursor.
 */
#include "ui/plot/WaveLegend.h"

#include "ui/kit/PlainText.h"
#include "ui/plot/WavePlot.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace vn {

WaveLegend::WaveLegend(WavePlot* owner)
    : plot(owner)
{
    legendArea = new QScrollArea(plot);
    legendArea->setObjectName(QStringLiteral("waveLegend"));
    legendArea->setFrameShape(QFrame::NoFrame);
    legendArea->setWidgetResizable(true);
    legendArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    legendArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    legendStrip = new QWidget;
    legendArea->setWidget(legendStrip);
    legendLayout = new QHBoxLayout(legendStrip);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    legendLayout->setSpacing(6);
    legendLayout->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // SetMinimumSize keeps the strip as wide as its buttons, so the scroll area scrolls instead of
    // squeezing them.
    legendLayout->setSizeConstraint(QLayout::SetMinimumSize);

    readoutPicker = new QToolButton(legendStrip);
    readoutPicker->setObjectName(QStringLiteral("waveReadoutPicker"));
    readoutPicker->setText(QStringLiteral("读数通道…"));
    readoutPicker->setToolTip(QStringLiteral("选择顶部显示的读数通道，最多四个"));
    QObject::connect(readoutPicker, &QToolButton::clicked, plot, &WavePlot::openReadoutChannels);
    // The picker is added first, but each channel button is inserted at its own index ahead of it,
    // so the picker and the stretch always stay after the channels.
    legendLayout->addWidget(readoutPicker);
    legendLayout->addStretch();
    readoutPicker->hide();
}

QToolButton* WaveLegend::createButton(const QString& key)
{
    auto* button = new QToolButton(legendStrip);
    button->setObjectName(QStringLiteral("waveChannel"));
    button->setProperty("channelName", key);
    button->setCheckable(true);
    button->setFocusPolicy(Qt::TabFocus);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setContextMenuPolicy(Qt::CustomContextMenu);
    WavePlot* target = plot;
    // The key is captured by value and the plot is the connection's context, so the handlers stop
    // when the plot goes away. The caller places the button in the layout and the map.
    QObject::connect(button, &QToolButton::clicked, plot,
                     [target, key](bool checked) { target->setCurveVisible(key, checked); });
    QObject::connect(button, &QToolButton::customContextMenuRequested, plot,
                     [target, key, button](const QPoint& pos) { target->curveMenu(key, button->mapToGlobal(pos)); });
    return button;
}

void WaveLegend::update()
{
    const QStringList channels = plot->readoutChannels();
    // Buttons for channels that are no longer listed are deleted first; erase returns the next
    // iterator, so none is skipped.
    for (auto it = legendButtons.begin(); it != legendButtons.end();) {
        if (!channels.contains(it.key())) {
            delete it.value();
            it = legendButtons.erase(it);
        } else {
            ++it;
        }
    }

    const QFontMetrics fm(plot->font());
    const int fh = fm.height();
    // The width fits a long scientific value plus 48 px for the icon and padding, but is never
    // below 144. For example, a 120 px sample gives 168 px, which leaves 120 px for text.
    const int buttonWidth = std::max(144, fm.horizontalAdvance(QStringLiteral("-0.0000000e+000")) + 48);
    const int textWidth = buttonWidth - 48;
    const Theme& theme = plot->theme;
    const WavePresentation& present = plot->presentation();
    // A static empty list keeps the reference valid for a channel that has no curve yet.
    static const WavePoints noPoints;

    for (int i = 0; i < channels.size(); ++i) {
        const QString& key = channels.at(i);
        QToolButton* button = legendButtons.value(key);
        if (!button) {
            button = createButton(key);
            legendLayout->insertWidget(i, button, 0, Qt::AlignTop);
            legendButtons.insert(key, button);
        } else if (legendLayout->indexOf(button) != i) {
            legendLayout->removeWidget(button);
            legendLayout->insertWidget(i, button, 0, Qt::AlignTop);
        }

        const auto found = plot->curves().constFind(key);
        const WavePoints& points = found != plot->curves().cend() ? *found : noPoints;
        const QString unitSuffix = present.yUnit.isEmpty() ? QString() : QLatin1Char(' ') + present.yUnit;
        QString valueText = QStringLiteral("—");
        QString fullText = valueText;
        if (!points.isEmpty()) {
            const double value = points.constLast().y();
            // The shortest exact form is tried first. If it is too wide, 8 significant digits are
            // used, and the result is still elided. The tooltip always keeps the full text.
            fullText = QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest) + unitSuffix;
            valueText = fullText;
            if (fm.horizontalAdvance(valueText) > textWidth)
                valueText = QLocale::c().toString(value, 'g', 8) + unitSuffix;
        }
        const QString label = plot->curveLabel(key);
        const QString text = fm.elidedText(label, Qt::ElideRight, textWidth) + QLatin1Char('\n')
                             + fm.elidedText(valueText, Qt::ElideRight, textWidth);
        // Text and style sheet are set only when they change, since each set triggers a restyle or
        // relayout.
        if (button->text() != text)
            button->setText(text);
        button->setFont(plot->font());
        button->setFixedSize(buttonWidth, 2 * fh + 8);
        const bool hidden = !plot->isCurveVisible(key);
        button->setChecked(!hidden);
        // The channel's name comes from the device.
        button->setToolTip(plainToolTip(label + QStringLiteral(" = ") + fullText
                                        + QStringLiteral("\n点击显示或隐藏曲线；右键设置颜色、线宽和线型")));
        const QString sheet = QStringLiteral("QToolButton { border: none; padding: 2px 8px; background: transparent; "
                                             "color: %1; } QToolButton:hover { color: %2; }")
                                  .arg((hidden ? theme.muted : theme.text).name(), theme.accent.name());
        if (button->styleSheet() != sheet)
            button->setStyleSheet(sheet);

        const QColor colour = hidden ? theme.line : plot->curveColor(key);
        const WaveCurveStyle style = plot->curveStyle(key);
        // The icon is rebuilt only when colour, width or line style differ from the stored
        // properties, or when no colour has been stored yet.
        if (button->property("curveColor").value<QColor>() != colour
            || button->property("curveWidth").toDouble() != style.width
            || button->property("curveLine").toInt() != style.line || !button->property("curveColor").isValid()) {
            const qreal ratio = plot->devicePixelRatioF();
            // The pixmap is sized in device pixels so the icon stays sharp. At ratio 1.5, for
            // example, it is 36×24 for a 24×16 icon.
            QPixmap pixmap(int(std::ceil(24 * ratio)), int(std::ceil(16 * ratio)));
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            {
                QPainter painter(&pixmap);
                painter.setRenderHint(QPainter::Antialiasing, true);
                // The pen is at least 1.5 px wide so that hairline curves still show in the icon.
                painter.setPen(QPen(QBrush(colour), std::max(style.width, 1.5), Qt::PenStyle(style.line),
                                    Qt::SquareCap, Qt::BevelJoin));
                painter.drawLine(QPointF(1, 8), QPointF(23, 8));
            }
            button->setIcon(QIcon(pixmap));
            button->setIconSize(QSize(24, 16));
            button->setProperty("curveColor", colour);
            button->setProperty("curveWidth", style.width);
            button->setProperty("curveLine", style.line);
        }
    }

    // The picker stays hidden until there is a curve or readouts have been chosen.
    readoutPicker->setVisible(!plot->curves().isEmpty() || present.readoutsChosen);

    QPalette palette = legendStrip->palette();
    palette.setBrush(QPalette::All, QPalette::Window, QBrush(theme.panel));
    legendStrip->setPalette(palette);
    legendStrip->setAutoFillBackground(true);
    legendArea->viewport()->setPalette(palette);
    // The area starts 64 px in and stops 24 px short of the right edge, never narrower than 1. Its
    // height is 16 px more than a button's 2·fh+8.
    legendArea->setGeometry(64, 2, std::max(1, plot->width() - 88), 2 * fh + 24);
}

} // namespace vn
