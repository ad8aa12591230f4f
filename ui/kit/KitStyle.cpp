#include "ui/kit/KitStyle.h"

#include "ui/kit/ButtonFocusFeedback.h"
#include "ui/kit/ButtonMotion.h"
#include "ui/kit/KitLooks.h"
#include "ui/kit/TearTabBar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStatusBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <memory>

namespace vn {

namespace {

// Check boxes and radio buttons keep Qt's keys: Enter there belongs to the
// form or dialog around them.
bool clickedByEnter(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) && !qobject_cast<const QCheckBox*>(widget)
           && !qobject_cast<const QRadioButton*>(widget);
}

class EnterClicks : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button)
            return false;
        // A held key clicks once: a repeating Enter on "发送" would send a
        // packet per repeat.
        if (!key->isAutoRepeat())
            button->click();
        return true;
    }
};

const Theme& fallbackTheme()
{
    static const Theme light;
    return light;
}

// A line edit that is the editor of a combo box or a spin box: the box around
// it draws the field.
bool embeddedEditor(const QWidget* widget)
{
    return widget && qobject_cast<const QLineEdit*>(widget)
           && (qobject_cast<const QComboBox*>(widget->parentWidget())
               || qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()));
}

// The least height the look gives a field or button as a whole, which is
// also its minimum height: a smaller one the code asked for before the widget
// was first shown gives way to it.
std::optional<int> leastHeight(const Theme& theme, const QWidget* widget)
{
    const QStyle::State state = QStyle::State_Enabled;
    const auto outer = [](const KitBox& box, int height) { return box.outerSize(QSize(0, height)).height(); };
    if (qobject_cast<const QPushButton*>(widget)) {
        const ButtonLook look = pushButtonLook(theme, widget, state);
        return outer(look.box, look.minHeight);
    }
    if (qobject_cast<const QToolButton*>(widget)) {
        const ButtonLook look = toolButtonLook(theme, widget, state);
        return outer(look.box, look.minHeight);
    }
    if (qobject_cast<const QLineEdit*>(widget) && !embeddedEditor(widget)) {
        const FieldLook look = lineEditLook(theme, widget, state);
        return outer(look.box, look.minHeight);
    }
    if (qobject_cast<const QComboBox*>(widget)) {
        const FieldLook look = comboLook(theme, widget, state);
        return outer(look.box, look.minHeight);
    }
    if (qobject_cast<const QAbstractSpinBox*>(widget)) {
        const FieldLook look = spinBoxLook(theme, widget, state);
        return outer(look.box, look.minHeight);
    }
    if (qobject_cast<const QSlider*>(widget))
        return 24;
    if (widget->objectName() == QLatin1String("updateDialogProgress"))
        return 22;
    return std::nullopt;
}

bool paintsPanel(const QWidget* widget)
{
    return widget->metaObject() == &QWidget::staticMetaObject || qobject_cast<const QFrame*>(widget)
           || qobject_cast<const QMainWindow*>(widget) || qobject_cast<const QDialog*>(widget)
           || qobject_cast<const QTabBar*>(widget) || qobject_cast<const QHeaderView*>(widget);
}

} // namespace

KitStyle::KitStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , enterClicks(new EnterClicks(this))
{
}

void KitStyle::setTheme(const Theme& theme)
{
    m_theme = theme;
}

QPalette KitStyle::palette(const Theme& theme)
{
    // Fusion's own palette underneath: a widget the look gives no colours of
    // its own (a grip's mid tone, a tab bar's base line) draws as in Fusion.
    static const QPalette standard = [] {
        const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
        return fusion->standardPalette();
    }();
    QPalette colours = standard;
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        colours.setColor(QPalette::All, role, theme.text);
    // Placeholders are the text colour at half strength.
    QColor placeholder = theme.text;
    placeholder.setAlpha(128);
    colours.setColor(QPalette::All, QPalette::PlaceholderText, placeholder);
    colours.setColor(QPalette::All, QPalette::ToolTipBase, theme.panel);
    colours.setColor(QPalette::All, QPalette::ToolTipText, theme.text);
    return colours;
}

namespace {

// The colours a field (a line edit, combo box, spin box or text editor) takes
// from the look: its surface, its selection and, disabled, muted text.
void colourField(QWidget* widget, const Theme& theme, bool mutedWhenDisabled)
{
    QPalette colours = widget->palette();
    for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
        colours.setColor(QPalette::All, role, theme.panel);
    colours.setColor(QPalette::All, QPalette::Highlight, theme.accent);
    colours.setColor(QPalette::All, QPalette::HighlightedText, theme.onaccent);
    if (mutedWhenDisabled) {
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            colours.setColor(QPalette::Disabled, role, theme.muted);
    }
    widget->setPalette(colours);
}

} // namespace

void KitStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    if (clickedByEnter(widget))
        widget->installEventFilter(enterClicks);
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget)
        || qobject_cast<QTabBar*>(widget) || qobject_cast<QScrollBar*>(widget) || qobject_cast<QSlider*>(widget)
        || qobject_cast<QCheckBox*>(widget))
        widget->setAttribute(Qt::WA_Hover);
    // A scroll bar fills all of itself with the side colour (drawScrollBar):
    // what lies under it is not painted first each time its handle moves.
    if (qobject_cast<QScrollBar*>(widget) && m_theme.side.alpha() == 255)
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
    // Labels, check boxes, sliders and scroll areas are see-through, whatever
    // fills the content of a scroll area.
    if (qobject_cast<QLabel*>(widget) || qobject_cast<QCheckBox*>(widget) || qobject_cast<QSlider*>(widget))
        widget->setAutoFillBackground(false);
    // A size policy given after the word wrap drops the label's height for
    // width until its text or font changes: in a grid it would then take the
    // height of its preferred shape, and its row would grow (the about page).
    // A label with no text yet keeps the line it holds for the text to come.
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap() && !label->text().isEmpty()
                                                    && !label->sizePolicy().hasHeightForWidth()) {
        QSizePolicy policy = label->sizePolicy();
        policy.setHeightForWidth(true);
        label->setSizePolicy(policy);
    }
    if (auto* area = qobject_cast<QScrollArea*>(widget)) {
        area->setAutoFillBackground(false);
        area->viewport()->setAutoFillBackground(false);
    }
    // Plain widgets, frames, windows and dialogs paint their panels; a
    // widget class of its own paints itself unless it asks for the style's.
    if (panelLook(m_theme, widget) && paintsPanel(widget)) {
        widget->setAttribute(Qt::WA_StyledBackground);
    } else if (frameLook(m_theme, widget) && qobject_cast<QAbstractScrollArea*>(widget)) {
        widget->setAttribute(Qt::WA_StyledBackground);
    }

    if (const std::optional<int> height = leastHeight(m_theme, widget))
        widget->setMinimumHeight(*height);

    const TextLook text = textLook(m_theme, widget);
    if (text.pixelSize || text.weight || !text.family.isEmpty()) {
        // What else the widget's font says (an underline) stays.
        QFont font = widget->font();
        font.setFamily(text.family.isEmpty() ? Theme::interfaceFont().family() : text.family);
        font.setPixelSize(text.pixelSize ? text.pixelSize : Theme::interfaceFont().pixelSize());
        font.setWeight(text.weight ? QFont::Weight(text.weight) : QFont::Normal);
        if (widget->font() != font)
            widget->setFont(font);
    }
    if (text.colour.isValid()) {
        // A placeholder (or a label that shows itself as one) is the colour at half strength.
        QColor placeholder = text.colour;
        placeholder.setAlpha(128);
        QPalette colours = widget->palette();
        colours.setColor(QPalette::All, QPalette::WindowText, text.colour);
        colours.setColor(QPalette::All, QPalette::Text, text.colour);
        colours.setColor(QPalette::All, QPalette::ButtonText, text.colour);
        colours.setColor(QPalette::All, QPalette::PlaceholderText, placeholder);
        widget->setPalette(colours);
    }
    if (qobject_cast<QStatusBar*>(widget)) {
        QPalette colours = widget->palette();
        colours.setColor(QPalette::All, QPalette::WindowText, m_theme.muted);
        widget->setPalette(colours);
    }
    if (auto* bar = qobject_cast<TearTabBar*>(widget))
        bar->setPageColor(m_theme.panel);
    if (widget->inherits("QTipLabel")) {
        // A tip's window is filled with its window colour before its box is
        // drawn: the corners outside the rounded box show that colour.
        QPalette colours = widget->palette();
        colours.setColor(QPalette::All, QPalette::Window, tipLook(m_theme).background);
        widget->setPalette(colours);
    }
    if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) || qobject_cast<QAbstractSpinBox*>(widget))
        colourField(widget, m_theme, true);
    else if (qobject_cast<QPlainTextEdit*>(widget) || qobject_cast<QTextEdit*>(widget))
        colourField(widget, m_theme, false);
    if (widget->inherits("QTreeWidget")) {
        // Value trees alternate their rows with the side colour on the panel.
        QPalette colours = widget->palette();
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
            colours.setColor(QPalette::All, role, m_theme.panel);
        colours.setColor(QPalette::All, QPalette::AlternateBase, m_theme.side);
        widget->setPalette(colours);
    } else if (const std::optional<ItemLook> item = itemLook(widget); item && item->radius > 0) {
        QPalette colours = widget->palette();
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
            colours.setColor(QPalette::All, role, m_theme.panel);
        colours.setColor(QPalette::All, QPalette::Highlight, m_theme.hover);
        colours.setColor(QPalette::All, QPalette::HighlightedText, m_theme.text);
        widget->setPalette(colours);
    } else if (qobject_cast<QAbstractItemView*>(widget) && paintsScrollBox(widget)) {
        // The lists of the font and file dialogs stand on the panel; the file
        // dialog marks its chosen row as the look marks a hovered one.
        QPalette colours = widget->palette();
        for (const QPalette::ColorRole role : {QPalette::Base, QPalette::Window, QPalette::Button})
            colours.setColor(QPalette::All, role, m_theme.panel);
        if (widget->window()->inherits("QFileDialog")) {
            colours.setColor(QPalette::All, QPalette::Highlight, m_theme.hover);
            colours.setColor(QPalette::All, QPalette::HighlightedText, m_theme.text);
        }
        widget->setPalette(colours);
        // The list's rounded box shows at its corners, not a square viewport.
        static_cast<QAbstractItemView*>(widget)->viewport()->setAutoFillBackground(false);
    }
}

void KitStyle::unpolish(QWidget* widget)
{
    if (clickedByEnter(widget))
        widget->removeEventFilter(enterClicks);
    if (qobject_cast<QScrollBar*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}

int KitStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return 11;
    case PM_ScrollBarSliderMin:
        return 30;
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
    case PM_ButtonMargin:
    case PM_ButtonDefaultIndicator:
    case PM_TabBarTabShiftHorizontal:
    case PM_TabBarTabShiftVertical:
    case PM_TabBarTabHSpace:
    case PM_TabBarTabVSpace:
        return 0;
    case PM_TabBarScrollButtonWidth:
        return 24;
    case PM_TabBarBaseOverlap:
        // The page of a tab widget begins below its tabs.
        if (qobject_cast<const QTabWidget*>(widget) || (widget && qobject_cast<const QTabWidget*>(widget->parentWidget())))
            return 0;
        break;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        if (!widget || qobject_cast<const QCheckBox*>(widget))
            return 18;
        break;
    case PM_CheckBoxLabelSpacing:
        if (!widget || qobject_cast<const QCheckBox*>(widget))
            return 7;
        break;
    case PM_DefaultFrameWidth:
        if (qobject_cast<const QLineEdit*>(widget))
            return embeddedEditor(widget) ? 0 : lineEditLook(m_theme, widget, QStyle::State_Enabled).box.border[KitBox::Left];
        if (qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
            return 1;
        if (const std::optional<KitBox> box = frameLook(m_theme, widget))
            return box->border[KitBox::Left];
        break;
    case PM_ToolTipLabelFrameWidth: {
        // A tip's text keeps its box's border and padding from the edge, and
        // on top of them the margin Qt gives a tip, one more than this width;
        // a combo box's tip has Fusion's narrower margin there.
        const KitBox tip = tipLook(m_theme);
        const int inset = tip.border[KitBox::Left] + tip.padding.left();
        if (widget && qobject_cast<const QComboBox*>(widget->parentWidget()))
            return inset + QProxyStyle::pixelMetric(metric, option, widget);
        return 2 * inset;
    }
    case PM_MenuPanelWidth:
        return 1;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return 5;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int KitStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ComboBox_Popup:
        return 0;
    case SH_ItemView_ShowDecorationSelected:
        break;
    default:
        break;
    }
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize KitStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                 const QWidget* widget) const
{
    const QStyle::State state = option ? option->state : QStyle::State_Enabled;
    const auto atLeast = [](QSize size, int height) { return QSize(size.width(), std::max(size.height(), height)); };
    switch (type) {
    case CT_PushButton: {
        const ButtonLook look = pushButtonLook(m_theme, widget, state);
        return look.box.outerSize(atLeast(contents, look.minHeight));
    }
    case CT_ToolButton: {
        const ButtonLook look = toolButtonLook(m_theme, widget, state);
        return look.box.outerSize(atLeast(contents, look.minHeight) + QSize(3, 3));
    }
    case CT_LineEdit: {
        if (embeddedEditor(widget))
            return contents;
        const FieldLook look = lineEditLook(m_theme, widget, state);
        return look.box.outerSize(atLeast(contents, look.minHeight));
    }
    case CT_ComboBox: {
        const FieldLook look = comboLook(m_theme, widget, state);
        return look.box.outerSize(atLeast(contents, look.minHeight)) + QSize(ComboDropDownWidth + 2, 0);
    }
    case CT_SpinBox: {
        const FieldLook look = spinBoxLook(m_theme, widget, state);
        return look.box.outerSize(atLeast(contents, look.minHeight)) + QSize(SpinButtonWidth, 0);
    }
    case CT_CheckBox:
        if (!widget || qobject_cast<const QCheckBox*>(widget))
            return QSize(contents.width() + 18 + 7, std::max(contents.height(), 18));
        break;
    case CT_ProgressBar:
        if (widget && (widget->objectName() == QLatin1String("updateProgress")
                       || widget->objectName() == QLatin1String("updateDialogProgress")))
            return QProxyStyle::sizeFromContents(type, option, contents, widget) + QSize(2, 2);
        break;
    case CT_Slider:
        return atLeast(QProxyStyle::sizeFromContents(type, option, contents, widget), 24);
    case CT_TabBarTab: {
        const QMargins around = tabMargin(widget) + tabPadding(widget);
        return contents + QSize(around.left() + around.right(), around.top() + around.bottom());
    }
    case CT_HeaderSection:
        if (const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option)) {
            const int icon = header->icon.isNull() ? 0 : pixelMetric(PM_SmallIconSize, header, widget);
            const QSize text = header->fontMetrics.size(0, header->text);
            QSize size = contents;
            const QSize base = QProxyStyle::sizeFromContents(type, option, size, widget);
            if (size.width() < 0)
                size.setWidth(base.width());
            if (size.height() < 0)
                size.setHeight(base.height());
            size = size.expandedTo(QSize(icon + text.width(), std::max(icon, text.height())));
            return size + QSize(16, 21);
        }
        break;
    case CT_ItemViewItem:
        if (const std::optional<ItemLook> item = itemLook(widget)) {
            const QSize base = QProxyStyle::sizeFromContents(type, option, contents, widget);
            return QSize(base.width(), std::max(base.height(), item->minHeight)) + item->outer;
        }
        break;
    case CT_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator)
                return QSize(contents.width(), 11);
            QSize size = contents;
            if (item->text.contains(QLatin1Char('\t')))
                size.rwidth() += 12;
            if (!item->icon.isNull())
                size.rwidth() += item->maxIconWidth + 4;
            else if (item->menuHasCheckableItems)
                size.rwidth() += std::max(item->maxIconWidth, menuMarkSize(item)) + 4;
            return size + QSize(16 + 28, 20);
        }
        break;
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, contents, widget);
}

QRect KitStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    switch (element) {
    case SE_PushButtonContents:
        return pushButtonLook(m_theme, widget, option->state).box.contentsRect(option->rect);
    case SE_PushButtonFocusRect:
        return option->rect;
    case SE_LineEditContents:
        if (embeddedEditor(widget))
            return option->rect;
        return lineEditLook(m_theme, widget, option->state).box.contentsRect(option->rect);
    case SE_ShapedFrameContents:
    case SE_FrameContents:
        if (const std::optional<KitBox> box = frameLook(m_theme, widget))
            return box->contentsRect(option->rect);
        break;
    case SE_ItemViewItemText:
    case SE_ItemViewItemDecoration:
    case SE_ItemViewItemCheckIndicator:
    case SE_ItemViewItemFocusRect:
        if (const std::optional<ItemLook> item = itemLook(widget)) {
            // A value tree's padding holds for its selected rows only.
            if (item->radius == 0) {
                if (!(option->state & State_Selected))
                    break;
                if (const auto* view = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                    QStyleOptionViewItem inner(*view);
                    inner.rect = view->rect.adjusted(6, 6, -6, -6);
                    return QProxyStyle::subElementRect(element, &inner, widget);
                }
            }
            if (const auto* view = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
                QStyleOptionViewItem inner(*view);
                inner.rect = view->rect.marginsRemoved(item->inset);
                return QProxyStyle::subElementRect(element, &inner, widget);
            }
        }
        break;
    case SE_TabBarTabText:
        // Where the text of a whole tab goes: inside its margin and padding.
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option); tab && !m_tabLabel) {
            QStyleOptionTab inner(*tab);
            inner.rect = tab->rect.marginsRemoved(tabMargin(widget)).marginsRemoved(tabPadding(widget));
            return QProxyStyle::subElementRect(element, &inner, widget);
        }
        break;
    case SE_TabWidgetTabContents:
        // A tab widget's page sits 6 px inside the panel it is drawn on.
        return subElementRect(SE_TabWidgetTabPane, option, widget).adjusted(6, 6, -6, -6);
    case SE_CheckBoxIndicator:
        if (!widget || qobject_cast<const QCheckBox*>(widget)) {
            const QRect& r = option->rect;
            return QRect(r.x(), r.y() + (r.height() - 18) / 2, 18, 18);
        }
        break;
    case SE_CheckBoxContents:
        if (!widget || qobject_cast<const QCheckBox*>(widget))
            return option->rect.adjusted(18 + 7, 0, 0, 0);
        break;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect KitStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                               const QWidget* widget) const
{
    const QRect& r = option->rect;
    switch (control) {
    case CC_ComboBox: {
        const FieldLook look = comboLook(m_theme, widget, option->state);
        const QRect inner = look.box.paddingRect(r);
        switch (sub) {
        case SC_ComboBoxFrame:
            return r;
        case SC_ComboBoxEditField:
            return look.box.contentsRect(r).adjusted(0, 0, -ComboDropDownWidth, 0);
        case SC_ComboBoxArrow:
            return QRect(inner.right() - ComboDropDownWidth + 1, inner.top(), ComboDropDownWidth, inner.height());
        default:
            break;
        }
        break;
    }
    case CC_SpinBox: {
        const FieldLook look = spinBoxLook(m_theme, widget, option->state);
        const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        const bool buttons = !spin || spin->buttonSymbols != QAbstractSpinBox::NoButtons;
        const int half = r.height() / 2;
        switch (sub) {
        case SC_SpinBoxFrame:
            return r;
        case SC_SpinBoxEditField:
            return look.box.contentsRect(r).adjusted(0, 0, buttons ? -SpinButtonWidth : 0, 0);
        case SC_SpinBoxUp:
            return buttons ? QRect(r.right() - SpinButtonWidth + 1, r.top(), SpinButtonWidth, half) : QRect();
        case SC_SpinBoxDown:
            return buttons ? QRect(r.right() - SpinButtonWidth + 1, r.bottom() - half + 1, SpinButtonWidth, half)
                           : QRect();
        default:
            break;
        }
        break;
    }
    case CC_ScrollBar: {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!bar)
            break;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        int handle = length;
        if (bar->maximum != bar->minimum) {
            const qint64 range = qint64(bar->maximum) - bar->minimum;
            handle = int((qint64(bar->pageStep) * length) / (range + bar->pageStep));
            if (handle < 30 || range > INT_MAX / 2)
                handle = 30;
            handle = std::min(handle, length);
        }
        const int start = sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - handle,
                                                  bar->upsideDown);
        const QRect slider = horizontal ? QRect(r.left() + start, r.top(), handle, r.height())
                                        : QRect(r.left(), r.top() + start, r.width(), handle);
        switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return slider;
        case SC_ScrollBarAddLine:
        case SC_ScrollBarSubLine:
            return horizontal ? QRect(sub == SC_ScrollBarAddLine ? r.right() + 1 : r.left(), r.top(), 0, r.height())
                              : QRect(r.left(), sub == SC_ScrollBarAddLine ? r.bottom() + 1 : r.top(), r.width(), 0);
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(r.left(), r.top(), slider.left() - r.left(), r.height())
                              : QRect(r.left(), r.top(), r.width(), slider.top() - r.top());
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(slider.right() + 1, r.top(), r.right() - slider.right(), r.height())
                              : QRect(r.left(), slider.bottom() + 1, r.width(), r.bottom() - slider.bottom());
        default:
            break;
        }
        break;
    }
    case CC_Slider: {
        const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (!slider || slider->orientation != Qt::Horizontal)
            break;
        const QRect groove(r.x(), r.y() + (r.height() - 6) / 2, r.width(), 6);
        switch (sub) {
        case SC_SliderGroove:
            return groove;
        case SC_SliderHandle: {
            const int position = sliderPositionFromValue(slider->minimum, slider->maximum, slider->sliderPosition,
                                                         groove.width() - 16, slider->upsideDown);
            return QRect(groove.x() + position, groove.y() - 5, 16, 16);
        }
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

void installKitStyle()
{
    if (!qobject_cast<KitStyle*>(QApplication::style()))
        QApplication::setStyle(new KitStyle);
}

void applyKitTheme(const Theme& theme)
{
    installButtonFocusFeedback();
    installButtonMotion(theme);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    installKitStyle();
    auto* style = qobject_cast<KitStyle*>(QApplication::style());
    if (!style)
        return;
    // Every widget draws in the interface font unless it has one of its own.
    if (const QFont font = Theme::interfaceFont(); QApplication::font() != font)
        QApplication::setFont(font);
    const bool changed = !(style->theme() == theme);
    style->setTheme(theme);
    if (const QPalette colours = KitStyle::palette(theme); QApplication::palette() != colours) {
        QApplication::setPalette(colours);
        // Qt tells only the widgets inside windows; each window (and with it
        // all it holds) takes the new colours now.
        QEvent change(QEvent::ApplicationPaletteChange);
        for (QWidget* window : QApplication::topLevelWidgets())
            QApplication::sendEvent(window, &change);
    }
    if (!changed)
        return;
    // What the style set on widgets when it polished them (a label's colour,
    // the tab bars' page colour) follows the new palette. Each widget hears
    // of it as of a new style, so that what it keeps over the style's
    // polish (a height of its own) holds again.
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* widget : widgets) {
        if (widget->testAttribute(Qt::WA_WState_Polished)) {
            style->polish(widget);
            QEvent restyled(QEvent::StyleChange);
            QCoreApplication::sendEvent(widget, &restyled);
            widget->update();
        }
    }
}

const Theme& kitTheme()
{
    if (const auto* style = qobject_cast<const KitStyle*>(QApplication::style()))
        return style->theme();
    return fallbackTheme();
}

} // namespace vn
