/*
 * Builds the card widget that shows one control record on the panel canvas, and wires each of its
 * widgets back to SerialControlPanel. buildControlCard stacks four parts in a vertical layout: a
 * title bar, a value-and-send row, an options row and a packet preview label. The send button,
 * auto-send box, preview toggle and preview label are stored on the ControlRow so the panel can
 * reach them later. The value editor is chosen by the record's "type", and building it writes a
 * normalised value back into row.control. Lambdas reach the row through a pointer taken at build
 * time, so the row has to keep its address while the card's widgets exist.
 */
#include "ui/controls/ControlCardBuilder.h"

#include "ui/controls/CanvasGeometry.h"
#include "ui/controls/ControlCard.h"
#include "ui/controls/ControlPacket.h"
#include "ui/controls/PanelJson.h"
#include "ui/controls/SerialControlPanel.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/PlainText.h"
#include "ui/kit/Role.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace vn {

// Paints the text itself, elided at the right to the current width. A long title therefore shrinks
// inside the title bar instead of wrapping or widening the card; buildTitleBar sets an Ignored
// horizontal size policy and turns word wrap off to match.
void CardTitle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, width());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

namespace {

// The spin box that a slider and a number field share, with the record's
// value normalised to its range and decimals.
QDoubleSpinBox* valueSpin(ControlRow& row, const NumberRange& range)
{
    auto* spin = new QDoubleSpinBox;
    spin->setObjectName(QStringLiteral("controlValue"));
    // The C locale keeps the decimal point as '.', matching how the record's value text is parsed
    // here and written back through fixedText.
    spin->setLocale(QLocale::c());
    spin->setAlignment(Qt::AlignRight);
    spin->setDecimals(range.decimals);
    spin->setRange(range.minimum, range.maximum);
    spin->setSingleStep(range.step);
    // With keyboard tracking off, valueChanged fires only on Enter or focus loss. Typing "12"
    // therefore reports one value, not "1" and then "12".
    spin->setKeyboardTracking(false);
    spin->setValue(QLocale::c().toDouble(textOf(row.control, QStringLiteral("value"))));
    // Stores the normalised value back in the record. For example, with range 0..100, 1 decimal
    // and a stored "250", the spin box holds 100 and the record gets 100 formatted with 1 decimal.
    row.control.insert(QStringLiteral("value"), fixedText(spin->value(), range.decimals));
    return spin;
}

// Adds the editor for the record's type to box, and connects it so each user change reaches
// panel->valueChanged as text. Slider and number share the spin box, switch reports "1" or "0",
// and select reports the chosen option's value. Any other type gets only a label with its stored
// value and no editor.
void buildValueRow(SerialControlPanel* panel, ControlRow& row, QHBoxLayout* box)
{
    const QString type = row.control.value(QStringLiteral("type")).toString();
    // The lambdas below capture this pointer, not a copy of the row, so they always see the row's
    // current record.
    ControlRow* target = &row;
    if (type == QLatin1String("slider") || type == QLatin1String("number")) {
        const NumberRange range = numberRange(row.control);
        QDoubleSpinBox* spin = valueSpin(row, range);
        QSlider* slider = nullptr;
        if (type == QLatin1String("slider")) {
            slider = new QSlider(Qt::Horizontal);
            slider->setObjectName(QStringLiteral("controlSlider"));
            // The slider works in integer positions 0..sliderSteps(range). sliderPosition and
            // sliderValue convert between those positions and the spin box's double value.
            slider->setRange(0, sliderSteps(range));
            slider->setValue(sliderPosition(spin->value(), range));
            // Gives the spin box 118 px for fewer than 4 decimals and 144 px otherwise.
            spin->setMaximumWidth(range.decimals < 4 ? 118 : 144);
            box->addWidget(slider, 1);
            box->addWidget(spin, 0);
            // The slider only drives the spin box. The spin box's own valueChanged then reports to
            // the panel, so every change reaches the panel by one path.
            QObject::connect(slider, &QSlider::valueChanged, spin,
                             [spin, range](int position) { spin->setValue(sliderValue(position, range)); });
        } else {
            box->addWidget(spin, 1);
        }
        QObject::connect(spin, &QDoubleSpinBox::valueChanged, panel, [panel, target, slider, range](double v) {
            if (slider) {
                // Blocking the slider stops its setValue from emitting valueChanged back into the
                // spin box. Without it, the value would be rounded to a slider position and fed
                // back around.
                const QSignalBlocker block(slider);
                slider->setValue(sliderPosition(v, range));
            }
            panel->valueChanged(target, fixedText(v, range.decimals));
        });
    } else if (type == QLatin1String("switch")) {
        auto* box2 = new QCheckBox(QStringLiteral("开启"));
        box2->setObjectName(QStringLiteral("controlSwitch"));
        // Only the exact text "1" counts as on. The next line rewrites anything else as "0".
        box2->setChecked(row.control.value(QStringLiteral("value")).toString() == QLatin1String("1"));
        row.control.insert(QStringLiteral("value"), box2->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        box->addWidget(box2);
        box->addStretch(1);
        QObject::connect(box2, &QCheckBox::toggled, panel, [panel, target](bool on) {
            panel->valueChanged(target, on ? QStringLiteral("1") : QStringLiteral("0"));
        });
    } else if (type == QLatin1String("select")) {
        auto* select = new QComboBox;
        select->setObjectName(QStringLiteral("controlSelect"));
        const QString value = row.control.value(QStringLiteral("value")).toString();
        const QList<ControlOption> options = controlOptions(textOf(row.control, QStringLiteral("options")));
        // The first option whose value matches the stored value is selected. Later duplicates are
        // ignored, and no match falls back to index 0.
        int current = -1;
        for (qsizetype i = 0; i < options.size(); ++i) {
            select->addItem(options.at(i).label, options.at(i).value);
            if (current < 0 && options.at(i).value == value)
                current = int(i);
        }
        current = std::max(current, 0);
        // An empty option list leaves the combo box with no selection and stores an empty value.
        select->setCurrentIndex(options.isEmpty() ? -1 : current);
        row.control.insert(QStringLiteral("value"), options.isEmpty() ? QString() : options.at(current).value);
        box->addWidget(select, 1);
        // activated fires only on user choices, so the setCurrentIndex above reports nothing to
        // the panel.
        QObject::connect(select, &QComboBox::activated, panel, [panel, target, select](int index) {
            panel->valueChanged(target, select->itemData(index).toString());
        });
    } else {
        box->addWidget(wrappedLabel(QStringLiteral("固定值：") + textOf(row.control, QStringLiteral("value"))), 1);
    }
}

// Builds the layer menu button. InstantPopup opens the menu on the first click, and the two
// actions call panel->restack with true for the top and false for the bottom.
QToolButton* layerButton(SerialControlPanel* panel, ControlCard* card)
{
    auto* layer = new QToolButton;
    layer->setObjectName(QStringLiteral("controlLayerMenu"));
    setRole(layer, Role::BareMenuButton);
    layer->setText(QStringLiteral("图层"));
    layer->setAccessibleName(QStringLiteral("调整控件图层"));
    layer->setToolTip(QStringLiteral("调整控件重叠时的上下层级"));
    layer->setPopupMode(QToolButton::InstantPopup);
    // The menu is parented to the button, so it is destroyed with it.
    auto* layerMenu = new QMenu(layer);
    QAction* top = layerMenu->addAction(QStringLiteral("移至最上层"));
    QAction* bottom = layerMenu->addAction(QStringLiteral("移至最下层"));
    layer->setMenu(layerMenu);
    QObject::connect(top, &QAction::triggered, panel, [panel, card] { panel->restack(card, true); });
    QObject::connect(bottom, &QAction::triggered, panel, [panel, card] { panel->restack(card, false); });
    return layer;
}

// Builds the trash button for the control at index. Both the index and the active group id are
// captured at build time.
IconButton* deleteButton(SerialControlPanel* panel, int index)
{
    auto* remove = new IconButton(QStringLiteral("trash"), QStringLiteral("删除此控件"));
    remove->setObjectName(QStringLiteral("deleteControl"));
    remove->setFixedSize(26, 26);
    // The theme is copied once here and is not updated later from this code.
    remove->theme = panel->currentTheme();
    const QString group = panel->activeGroupId();
    QObject::connect(remove, &IconButton::clicked, panel, [panel, index, group] {
        panel->cancelPending();
        // The button must outlive its own signal; the group may change meanwhile.
        QTimer::singleShot(0, panel, [panel, index, group] {
            // If the active group changed before the timer fired, index would point into a
            // different group, so nothing is removed.
            if (panel->activeGroupId() == group)
                panel->removeControl(index);
        });
    });
    return remove;
}

QWidget* buildTitleBar(SerialControlPanel* panel, ControlCard* card, const QJsonObject& control, int index)
{
    const QString type = control.value(QStringLiteral("type")).toString();
    const QString title = textOf(control, QStringLiteral("title"));
    auto* bar = new QWidget;
    bar->setMinimumHeight(26);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(4);
    auto* titleLabel = new CardTitle(title);
    titleLabel->setObjectName(QStringLiteral("controlCardTitle"));
    setRole(titleLabel, Role::StrongText);
    makePlain(titleLabel);
    titleLabel->setWordWrap(false);
    titleLabel->setMinimumWidth(0);
    // An Ignored horizontal policy lets the title shrink to zero width; paintEvent then elides the
    // text to fit.
    titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The tooltip shows the full title, the type name and the key, joined by " · ", since the
    // painted title may be cut.
    titleLabel->setToolTip(plainToolTip(title + QStringLiteral(" · ") + typeName(type) + QStringLiteral(" · ")
                                        + textOf(control, QStringLiteral("key"))));
    barLayout->addWidget(titleLabel, 1);
    auto* badge = new QLabel(typeName(type));
    badge->setObjectName(QStringLiteral("controlKindBadge"));
    setRole(badge, Role::KindBadge);
    barLayout->addWidget(badge);
    auto* editButton = new QPushButton(QStringLiteral("编辑"));
    editButton->setObjectName(QStringLiteral("editControl"));
    QObject::connect(editButton, &QPushButton::clicked, panel, [panel, index] { panel->edit(index); });
    barLayout->addWidget(editButton);
    barLayout->addWidget(layerButton(panel, card));
    barLayout->addWidget(deleteButton(panel, index));
    // The whole bar becomes the card's drag handle, with the title label passed alongside it.
    card->setDragHandle(bar, titleLabel);
    return bar;
}

// Builds the value editor followed by a send button, whose caption depends on whether the type is
// "button". A click clears the row's pending flag, then calls panel->send.
QWidget* buildValueAndSendRow(SerialControlPanel* panel, ControlRow& row)
{
    ControlRow* target = &row;
    const bool isButton = row.control.value(QStringLiteral("type")).toString() == QLatin1String("button");
    auto* valueRow = new QWidget;
    valueRow->setMinimumHeight(34);
    auto* valueLayout = new QHBoxLayout(valueRow);
    valueLayout->setContentsMargins(0, 0, 0, 0);
    buildValueRow(panel, row, valueLayout);
    auto* sendButton = new QPushButton(isButton ? QStringLiteral("执行动作") : QStringLiteral("发送"));
    sendButton->setObjectName(QStringLiteral("sendControl"));
    setRole(sendButton, Role::CardSendButton);
    valueLayout->addWidget(sendButton, 0);
    QObject::connect(sendButton, &QPushButton::clicked, panel, [panel, target] {
        target->pending = false;
        panel->send(target);
    });
    // Stored on the row so the panel can reach the button after the card is built.
    row.sendButton = sendButton;
    return valueRow;
}

QWidget* buildOptionsRow(SerialControlPanel* panel, ControlRow& row, ControlCard* card)
{
    ControlRow* target = &row;
    auto* optionsRow = new QWidget;
    optionsRow->setMinimumHeight(26);
    auto* optionsLayout = new QHBoxLayout(optionsRow);
    optionsLayout->setContentsMargins(0, 0, 0, 0);
    auto* autoSend = new QCheckBox(QStringLiteral("自动发送"));
    autoSend->setObjectName(QStringLiteral("controlAutoSend"));
    autoSend->setChecked(row.control.value(QStringLiteral("auto_send")).toBool(false));
    autoSend->setToolTip(QStringLiteral("调节时立即提交首个值，此后最多每 50 毫秒发送最新值；切换开关本身不发送。"));
    // The checkbox is always created, so row.autoSend is always set, but it is hidden for button
    // controls.
    autoSend->setVisible(row.control.value(QStringLiteral("type")).toString() != QLatin1String("button"));
    optionsLayout->addWidget(autoSend);
    optionsLayout->addStretch(1);
    auto* previewToggle = new QToolButton;
    previewToggle->setObjectName(QStringLiteral("controlPreviewToggle"));
    setRole(previewToggle, Role::QuietToggle);
    previewToggle->setText(QStringLiteral("报文预览"));
    previewToggle->setCheckable(true);
    optionsLayout->addWidget(previewToggle);
    QObject::connect(autoSend, &QCheckBox::toggled, panel, [panel, target](bool on) {
        panel->setAutoSend(*target, on);
    });
    // Showing or hiding the preview changes the card's height. fitContents runs first so the
    // geometry remembered next is the new size, and then the canvas extent is updated to cover it.
    QObject::connect(previewToggle, &QToolButton::toggled, panel, [panel, target, card] {
        panel->updatePreview(target);
        card->fitContents();
        panel->rememberGeometry();
        panel->updateCanvasExtent();
    });
    row.autoSend = autoSend;
    row.previewToggle = previewToggle;
    return optionsRow;
}

QLabel* packetPreview()
{
    QLabel* preview = wrappedLabel(QString(), QStringLiteral("controlPreview"));
    // An Ignored horizontal policy makes long packet text wrap inside the card instead of widening
    // it. Mouse selection lets the text be copied.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    preview->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return preview;
}

// Moving or resizing a card by hand: it comes to the front, and the canvas
// keeps its geometry.
void followHandEdits(SerialControlPanel* panel, ControlCard* card)
{
    QObject::connect(card, &ControlCard::interactionStarted, panel, [panel, card] {
        // Pending work is cancelled as soon as a drag or resize starts, before the geometry is
        // recorded.
        panel->cancelPending();
        panel->rememberGeometry();
        card->raise();
    });
    QObject::connect(card, &ControlCard::geometryEdited, panel, [panel] {
        panel->rememberGeometry();
        panel->updateCanvasExtent();
        // QTimer::start restarts a running timer, so a burst of geometry edits ends in one timeout
        // after the last one.
        panel->changeTimer().start();
    });
}

} // namespace

// The card is a child of canvas. Its parts are added top to bottom in the order they are shown.
ControlCard* buildControlCard(SerialControlPanel* panel, ControlRow& row, int index, QWidget* canvas)
{
    auto* card = new ControlCard(canvas);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 6, 10, 18);
    layout->setSpacing(4);
    layout->addWidget(buildTitleBar(panel, card, row.control, index));
    layout->addWidget(buildValueAndSendRow(panel, row));
    layout->addWidget(buildOptionsRow(panel, row, card));
    // row.preview is set here, after the options row whose toggle lambda reaches it through
    // panel->updatePreview.
    row.preview = packetPreview();
    layout->addWidget(row.preview);
    layout->addStretch(1);
    // Hand-edit handling is connected last, once the card has all its children.
    followHandEdits(panel, card);
    return card;
}

} // namespace vn
