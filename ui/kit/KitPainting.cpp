// KitStyle's drawing: every element it draws itself, from the looks of
// KitLooks; the rest goes to Fusion underneath.
#include "ui/kit/KitLooks.h"
#include "ui/kit/KitStyle.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

namespace vn {

namespace {

// The cache is a function-level static keyed by the pointer value of path, not by its characters;
// each literal passed in is loaded once and then reused.
const QIcon& kitIcon(const char* path)
{
    static QHash<const char*, QIcon> icons;
    auto found = icons.find(path);
    if (found == icons.end())
        found = icons.insert(path, QIcon(QString::fromLatin1(path)));
    return *found;
}

QPalette withText(QPalette palette, QPalette::ColorRole role, const QColor& colour)
{
    // Sets the colour for all colour groups, so active, inactive and disabled text all take it;
    // the palette comes in by value and the changed copy is returned.
    palette.setColor(QPalette::All, role, colour);
    return palette;
}

bool embedded(const QWidget* widget)
{
    // A line edit whose parent is a combo box or a spin box. Those parents paint their own box, so
    // the line edit's panel is skipped.
    return widget && qobject_cast<const QLineEdit*>(widget)
           && (qobject_cast<const QComboBox*>(widget->parentWidget())
               || qobject_cast<const QAbstractSpinBox*>(widget->parentWidget()));
}

// A check mark in its box, as menus and check boxes without motion show it.
void paintCheck(QPainter* painter, const QRect& rect, const Theme& theme, bool menu)
{
    // Fill accent, border edge in a menu and text colour in a check box, radius 4; the icon is
    // centred in the rectangle inside the one-pixel border.
    KitBox box = KitBox::rounded(theme.accent, 1, menu ? theme.edge : theme.text, 4);
    box.paint(painter, rect);
    kitIcon(":/icons/check.svg").paint(painter, box.contentsRect(rect), Qt::AlignCenter);
}

// Where a button's menu arrow goes: centred in a square in the bottom right
// corner inside its border, a menu button's indicator wide for a push button
// and one pixel more for a tool button.
QRect menuIndicatorRect(const KitBox& box, const QStyleOption* option, int side)
{
    // Aligned to the bottom right of the rectangle inside the border, so the padding does not move
    // it; alignedRect mirrors it to the bottom left in right-to-left layouts.
    return QStyle::alignedRect(option->direction, Qt::AlignBottom | Qt::AlignRight, QSize(side, side),
                               box.paddingRect(option->rect));
}

} // namespace

void KitStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const
{
    switch (element) {
    case PE_Widget:
        // Windows, dialogs, named panels and rounded pop-ups are painted from panelLook and
        // nothing more is drawn for them.
        if (const std::optional<KitBox> box = panelLook(m_theme, widget)) {
            box->paint(painter, option->rect);
            return;
        }
        // Scroll boxes paint their whole frame here, as the widget's background, which is why
        // PE_Frame and CE_ShapedFrame draw nothing for them.
        if (paintsScrollBox(widget)) {
            if (const std::optional<KitBox> box = frameLook(m_theme, widget))
                box->paint(painter, option->rect);
            return;
        }
        break;
    case PE_Frame:
    case PE_FrameLineEdit:
    case PE_FrameFocusRect:
    case PE_FrameDefaultButton:
    case PE_FrameButtonBevel:
    case PE_FrameButtonTool:
    case PE_FrameStatusBarItem:
        // A tree widget's ItemLook has radius 0, so its focus rectangle still goes to Fusion, as
        // does that of every view without an ItemLook.
        if (element == PE_FrameFocusRect && qobject_cast<const QAbstractItemView*>(widget)) {
            // A combo box's list marks its rows by colour alone.
            const std::optional<ItemLook> item = itemLook(widget);
            if (item && item->radius > 0)
                return;
            break;
        }
        // PE_Frame is dropped for scroll boxes, scroll areas, spin boxes and combo boxes, whose
        // boxes are painted elsewhere; any other widget's PE_Frame goes to Fusion. Every other
        // frame element in this group is never drawn.
        if (element == PE_Frame && !paintsScrollBox(widget) && !qobject_cast<const QScrollArea*>(widget)
            && !qobject_cast<const QAbstractSpinBox*>(widget) && !qobject_cast<const QComboBox*>(widget))
            break;
        return;
    case PE_PanelLineEdit:
        // An embedded line edit paints no panel, so the combo or spin box box painted under it
        // stays visible.
        if (embedded(widget))
            return;
        lineEditLook(m_theme, widget, option->state).box.paint(painter, option->rect);
        return;
    case PE_PanelStatusBar:
    case PE_PanelMenu:
    case PE_FrameMenu:
        // Menu frames draw nothing; the border comes with the menu's panel box.
        if (element == PE_FrameMenu)
            return;
        if (const std::optional<KitBox> box = panelLook(m_theme, widget)) {
            box->paint(painter, option->rect);
            return;
        }
        // A menu without the roundedPopup key still gets a rounded panel with radius 10, but no
        // padding.
        if (element == PE_PanelMenu) {
            KitBox::rounded(m_theme.panel, 1, m_theme.line, 10).paint(painter, option->rect);
            return;
        }
        break;
    case PE_PanelTipLabel: {
        // The box goes on twice, as the tip's background and as its panel:
        // its rounded corners are that much firmer.
        const KitBox tip = tipLook(m_theme);
        tip.paint(painter, option->rect);
        tip.paint(painter, option->rect);
        return;
    }
    case PE_FrameTabWidget: {
        KitBox pane = KitBox::rounded(m_theme.panel, 0, Qt::transparent, 8);
        // When the widget sets leadingTabSelected, the top-left corner is square and the other
        // three keep radius 8.
        if (widget && widget->property("leadingTabSelected").toBool())
            pane.radius[KitBox::TopLeft] = 0;
        pane.paint(painter, option->rect);
        return;
    }
    case PE_IndicatorCheckBox:
        // Check boxes with animatedCheck get no indicator from this style.
        if (widget && widget->property("animatedCheck").toBool())
            return;
        // A null widget counts as a check box, so options painted without a widget still get the
        // kit indicator.
        if (!widget || qobject_cast<const QCheckBox*>(widget)) {
            if (option->state & State_On) {
                paintCheck(painter, option->rect, m_theme, false);
            } else {
                const bool lit = (option->state & State_MouseOver) && (option->state & State_Enabled);
                // An unchecked box has a panel fill and an edge border that turns accent on an
                // enabled hover.
                KitBox::rounded(m_theme.panel, 1, lit ? m_theme.accent : m_theme.edge, 4).paint(painter, option->rect);
            }
            return;
        }
        break;
    case PE_IndicatorMenuCheckMark:
        paintCheck(painter, option->rect, m_theme, true);
        return;
    case PE_PanelItemViewItem:
        // In views with an ItemLook, selected rows, and in the combo list hovered rows too, get a
        // hover-coloured box inset by the look's margin; other rows paint nothing, and Fusion is
        // not called. The tree's radius of 0 gives square selected rows.
        if (const std::optional<ItemLook> item = itemLook(widget)) {
            const bool lit = (option->state & State_Selected)
                             || (item->radius > 0 && (option->state & State_MouseOver));
            if (lit)
                KitBox::rounded(m_theme.hover, 0, Qt::transparent, item->radius)
                    .paint(painter, option->rect.marginsRemoved(item->margin));
            return;
        }
        break;
    case PE_PanelItemViewRow:
        // Selected rows of a tree widget fill the whole row rectangle with the hover colour
        // instead of Fusion's highlight.
        if (widget && widget->inherits("QTreeWidget") && (option->state & State_Selected)) {
            painter->fillRect(option->rect, m_theme.hover);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

bool KitStyle::drawButton(ControlElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Only push buttons, or options with no widget at all; any other widget handing in a button
    // option returns false and falls through to Fusion.
    if (!button || (widget && !qobject_cast<const QPushButton*>(widget)))
        return false;
    const ButtonLook look = pushButtonLook(m_theme, widget, option->state);
    switch (element) {
    case CE_PushButton:
        // The bevel and label go back through drawControl, so each reaches its own case below
        // through this method, and the label is placed in Qt's contents rectangle.
        drawControl(CE_PushButtonBevel, option, painter, widget);
        {
            QStyleOptionButton label(*button);
            label.rect = subElementRect(SE_PushButtonContents, button, widget);
            drawControl(CE_PushButtonLabel, &label, painter, widget);
        }
        return true;
    case CE_PushButtonBevel:
        look.box.paint(painter, option->rect);
        // The arrow is drawn in the bevel step, in the look's text colour through both the
        // ButtonText and WindowText roles.
        if ((button->features & QStyleOptionButton::HasMenu) && look.menuIndicator) {
            QStyleOptionButton arrow(*button);
            arrow.rect = menuIndicatorRect(look.box, option, pixelMetric(PM_MenuButtonIndicator, nullptr, widget));
            arrow.palette = withText(withText(arrow.palette, QPalette::ButtonText, look.text), QPalette::WindowText,
                                     look.text);
            QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
        }
        return true;
    case CE_PushButtonLabel: {
        QStyleOptionButton label(*button);
        label.palette = withText(label.palette, QPalette::ButtonText, look.text);
        // For controlLayerMenu the label is drawn as if the button had no menu.
        if (!look.menuIndicator)
            label.features &= ~QStyleOptionButton::HasMenu;
        // The painter's font is restored after the label, so the weight never carries into later
        // drawing. In Qt 6, QFont::Weight takes 400 and 600 directly as normal and demi-bold.
        const QFont before = painter->font();
        if (look.weight != before.weight()) {
            QFont font = before;
            font.setWeight(QFont::Weight(look.weight));
            painter->setFont(font);
        }
        QProxyStyle::drawControl(CE_PushButtonLabel, &label, painter, widget);
        painter->setFont(before);
        return true;
    }
    default:
        return false;
    }
}

void KitStyle::drawToolButton(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    // drawComplexControl calls this only after checking the cast, so tool is not null here.
    const auto* tool = qstyleoption_cast<const QStyleOptionToolButton*>(option);
    const ButtonLook look = toolButtonLook(m_theme, widget, option->state);
    look.box.paint(painter, option->rect);
    QStyleOptionToolButton label(*tool);
    // The label is drawn inside the border and padding; WindowText is set too, since some labels
    // read that role.
    label.rect = look.box.contentsRect(option->rect);
    label.palette = withText(label.palette, QPalette::ButtonText, look.text);
    label.palette = withText(label.palette, QPalette::WindowText, look.text);
    // Both menu kinds get the same arrow, one pixel wider than a push button's.
    if ((tool->features & QStyleOptionToolButton::MenuButtonPopup) || (tool->features & QStyleOptionToolButton::HasMenu)) {
        if (look.menuIndicator) {
            QStyleOption arrow(*tool);
            arrow.rect = menuIndicatorRect(look.box, option, pixelMetric(PM_MenuButtonIndicator, nullptr, widget) + 1);
            arrow.palette = label.palette;
            QProxyStyle::drawPrimitive(PE_IndicatorArrowDown, &arrow, painter, widget);
        }
    }
    QProxyStyle::drawControl(CE_ToolButtonLabel, &label, painter, widget);
}

bool KitStyle::drawTab(ControlElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const
{
    const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
    if (!tab)
        return false;
    // Margin and padding depend on the bar, not the tab. Example: a 100 by 40 tab in a QTabWidget
    // loses 0 left, 2 top and 12 right, so its shape is 88 by 38.
    const QMargins margin = tabMargin(widget);
    const QMargins padding = tabPadding(widget);
    const bool selected = option->state & State_Selected;
    const bool hover = (option->state & State_MouseOver) && (option->state & State_Enabled);
    switch (element) {
    case CE_TabBarTab:
        drawControl(CE_TabBarTabShape, option, painter, widget);
        drawControl(CE_TabBarTabLabel, option, painter, widget);
        return true;
    case CE_TabBarTabShape: {
        KitBox shape;
        // Selected tabs take the panel colour and hovered ones the hover colour; all others stay
        // transparent. Only the two top corners are rounded, radius 6.
        shape.background = selected ? m_theme.panel : hover ? m_theme.hover : QColor(Qt::transparent);
        shape.radius[KitBox::TopLeft] = 6;
        shape.radius[KitBox::TopRight] = 6;
        shape.paint(painter, option->rect.marginsRemoved(margin));
        return true;
    }
    case CE_TabBarTabLabel: {
        QStyleOptionTab label(*tab);
        // The label is inset by both margin and padding, so on the connections bar it keeps 11
        // more pixels at each side and 10 at top and bottom.
        label.rect = option->rect.marginsRemoved(margin).marginsRemoved(padding);
        label.palette = withText(label.palette, QPalette::WindowText, selected || hover ? m_theme.text : m_theme.muted);
        // A flag held only while Fusion draws the label; since this method is const, the member is
        // mutable, and it is cleared right after the call.
        m_tabLabel = true;
        QProxyStyle::drawControl(CE_TabBarTabLabel, &label, painter, widget);
        m_tabLabel = false;
        return true;
    }
    default:
        return false;
    }
}

bool KitStyle::drawMenu(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (!item)
        return false;
    // The empty area draws nothing, because the menu's panel already covers it.
    if (element == CE_MenuEmptyArea)
        return true;
    if (element != CE_MenuItem)
        return false;
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        // The separator is inset by 8 at the sides and 5 at top and bottom; an item 11 pixels high
        // gives a line one pixel thick.
        painter->fillRect(option->rect.adjusted(8, 5, -8, -5), m_theme.line);
        return true;
    }
    const bool enabled = option->state & State_Enabled;
    const bool selected = option->state & State_Selected;
    // The highlight box appears only on enabled entries; a disabled one stays flat even when
    // selected.
    if (selected && enabled)
        KitBox::rounded(m_theme.hover, 0, Qt::transparent, 6).paint(painter, option->rect);
    const QMargins padding(16, 10, 28, 10);
    // Text starts after Qt's icon column; without an icon but with checkable entries, the column
    // grows to at least the mark size.
    int offset = item->maxIconWidth;
    if (!item->icon.isNull()) {
        // The icon stands at the entry's left edge, in the small icon size,
        // and the text after the column Qt keeps for icons.
        const int side = pixelMetric(PM_SmallIconSize, option, widget);
        const QIcon::Mode mode = !enabled ? QIcon::Disabled : selected ? QIcon::Active : QIcon::Normal;
        // The pixmap is taken at the device's pixel ratio, so it stays sharp on high-density
        // screens; a checked entry takes the icon's On state.
        const QPixmap pixmap = item->icon.pixmap(QSize(side, side), painter->device()->devicePixelRatio(), mode,
                                                 item->checked ? QIcon::On : QIcon::Off);
        const QSize size = pixmap.deviceIndependentSize().toSize();
        painter->drawPixmap(QStyle::alignedRect(option->direction, Qt::AlignLeft | Qt::AlignVCenter, size, option->rect),
                            pixmap);
    } else if (item->menuHasCheckableItems) {
        const int size = menuMarkSize(item);
        // The mark stands 8 pixels from the left, centred in height: an entry 36 high with a
        // 20-pixel mark puts it 8 below the top.
        const QRect mark(option->rect.x() + 8, option->rect.y() + (option->rect.height() - size) / 2, size, size);
        if (item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked) {
            QStyleOptionMenuItem check(*item);
            check.rect = mark;
            drawPrimitive(PE_IndicatorMenuCheckMark, &check, painter, widget);
        }
        offset = std::max(offset, size);
    }
    // The text keeps 16 pixels from the left plus the icon column, 28 from the right, and leaves
    // the reserved shortcut width free.
    QRect text = option->rect.marginsRemoved(padding);
    text.setLeft(text.left() + offset);
    text.setWidth(text.width() - item->reservedShortcutWidth);
    painter->save();
    painter->setFont(item->font);
    painter->setPen(enabled ? m_theme.text : m_theme.muted);
    int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextDontClip | Qt::TextSingleLine;
    // Mnemonics are hidden when the style says shortcuts are not underlined.
    if (!styleHint(SH_UnderlineShortcut, item, widget))
        flags |= Qt::TextHideMnemonic;
    QString label = item->text;
    // Qt puts the shortcut after a tab in the item text; the part after it is drawn in the
    // shortcut column, and only the part before stays as the label.
    const qsizetype tab = label.indexOf(QLatin1Char('\t'));
    if (tab >= 0) {
        // The shortcut begins on the text's last column.
        const QRect shortcut(text.right(), text.top(), item->reservedShortcutWidth, text.height());
        painter->drawText(shortcut, flags & ~Qt::AlignLeft, label.mid(tab + 1));
        label.truncate(tab);
    }
    painter->drawText(text, flags, label);
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // The arrow centred in a square at the entry's right edge, one pixel
        // wider than a menu button's indicator.
        QStyleOptionMenuItem arrow(*item);
        const int side = pixelMetric(PM_MenuButtonIndicator, nullptr, widget) + 1;
        arrow.rect = QStyle::alignedRect(option->direction, Qt::AlignRight | Qt::AlignVCenter, QSize(side, side),
                                         option->rect);
        // The arrow takes the pen's colour, so it is muted exactly when the text is.
        arrow.palette = withText(arrow.palette, QPalette::ButtonText, painter->pen().color());
        QProxyStyle::drawPrimitive(PE_IndicatorArrowRight, &arrow, painter, widget);
    }
    // Restores the font and pen set after the save, so later items start from the menu's own
    // painter state.
    painter->restore();
    return true;
}

bool KitStyle::drawItem(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const
{
    if (element == CE_HeaderSection) {
        // Every section is side-coloured with a bottom line and has no vertical separators.
        KitBox section;
        section.background = m_theme.side;
        section.withEdge(KitBox::Bottom, 1, m_theme.line);
        section.paint(painter, option->rect);
        return true;
    }
    if (element == CE_HeaderLabel) {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (!header)
            return false;
        // Copies into a V2 option whether or not the caller passed one; for an older option only
        // the base part is assigned and the V2 fields keep their defaults.
        QStyleOptionHeaderV2 label;
        if (const auto* two = qstyleoption_cast<const QStyleOptionHeaderV2*>(option))
            label = *two;
        else
            static_cast<QStyleOptionHeader&>(label) = *header;
        label.palette = withText(label.palette, QPalette::ButtonText, m_theme.muted);
        QProxyStyle::drawControl(CE_HeaderLabel, &label, painter, widget);
        return true;
    }
    if (element == CE_Header) {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (!header)
            return false;
        drawControl(CE_HeaderSection, header, painter, widget);
        QStyleOptionHeaderV2 label;
        if (const auto* two = qstyleoption_cast<const QStyleOptionHeaderV2*>(option))
            label = *two;
        else
            static_cast<QStyleOptionHeader&>(label) = *header;
        // The label keeps 8 pixels at each side, 10 at the top and 11 at the bottom.
        label.rect = option->rect.adjusted(8, 10, -8, -11);
        drawControl(CE_HeaderLabel, &label, painter, widget);
        return true;
    }
    // Only views with an ItemLook; other views go to Fusion unchanged.
    if (element == CE_ItemViewItem && itemLook(widget)) {
        const auto* view = qstyleoption_cast<const QStyleOptionViewItem*>(option);
        if (!view)
            return false;
        QStyleOptionViewItem item(*view);
        // A selected row's text and highlight colours are replaced before Fusion draws it, so
        // Fusion's item drawing uses the theme's hover fill.
        if (item.state & State_Selected) {
            // A selected row takes its own colours, which its focus mark follows.
            item.palette = withText(item.palette, QPalette::HighlightedText, m_theme.text);
            item.palette = withText(item.palette, QPalette::Highlight, m_theme.hover);
        }
        QProxyStyle::drawControl(element, &item, painter, widget);
        return true;
    }
    return false;
}

bool KitStyle::drawProgress(ControlElement element, const QStyleOption* option, QPainter* painter,
                            const QWidget* widget) const
{
    const auto* bar = qstyleoption_cast<const QStyleOptionProgressBar*>(option);
    const QString name = widget ? widget->objectName() : QString();
    // Only the two named update bars are drawn here; every other progress bar goes to Fusion.
    if (!bar || (name != QLatin1String("updateProgress") && name != QLatin1String("updateDialogProgress")))
        return false;
    const KitBox groove = KitBox::rounded(m_theme.panel, 1, m_theme.edge, 6);
    switch (element) {
    case CE_ProgressBar:
        drawControl(CE_ProgressBarGroove, option, painter, widget);
        drawControl(CE_ProgressBarContents, option, painter, widget);
        if (bar->textVisible)
            drawControl(CE_ProgressBarLabel, option, painter, widget);
        return true;
    case CE_ProgressBarGroove:
        groove.paint(painter, option->rect);
        return true;
    case CE_ProgressBarContents: {
        const QRect inside = groove.contentsRect(option->rect);
        // The span is computed in 64 bits so maximum minus minimum cannot overflow an int. A span
        // of 0 or less, as when minimum equals maximum, draws no fill.
        const qint64 span = qint64(bar->maximum) - bar->minimum;
        if (span <= 0)
            return true;
        // Example: minimum 0, maximum 200 and progress 50 inside a groove 198 wide give a fill 49
        // pixels wide.
        const int width = int((qint64(bar->progress) - bar->minimum) * inside.width() / span);
        KitBox::rounded(m_theme.accent, 0, Qt::transparent, 5)
            .paint(painter, QRect(inside.x(), inside.y(), width, inside.height()));
        return true;
    }
    case CE_ProgressBarLabel: {
        // The text where its alignment puts it, left unless the dialog's bar centres it.
        const Qt::Alignment alignment =
            name == QLatin1String("updateDialogProgress") ? Qt::AlignCenter : bar->textAlignment;
        const QRect text = QStyle::alignedRect(Qt::LeftToRight, alignment, bar->fontMetrics.size(0, bar->text),
                                               option->rect);
        drawItemText(painter, text, bar->textAlignment | Qt::TextSingleLine,
                     withText(bar->palette, QPalette::Text, m_theme.text), bar->state & State_Enabled, bar->text,
                     QPalette::Text);
        return true;
    }
    default:
        return false;
    }
}

void KitStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const
{
    switch (element) {
    case CE_PushButton:
    case CE_PushButtonBevel:
    case CE_PushButtonLabel:
        // Each helper returns false for options it does not handle, and the break then hands the
        // element to Fusion.
        if (drawButton(element, option, painter, widget))
            return;
        break;
    case CE_TabBarTab:
    case CE_TabBarTabShape:
    case CE_TabBarTabLabel:
        if (drawTab(element, option, painter, widget))
            return;
        break;
    case CE_MenuItem:
    case CE_MenuEmptyArea:
        if (drawMenu(element, option, painter, widget))
            return;
        break;
    case CE_Header:
    case CE_HeaderSection:
    case CE_HeaderLabel:
    case CE_ItemViewItem:
        if (drawItem(element, option, painter, widget))
            return;
        break;
    case CE_ProgressBar:
    case CE_ProgressBarGroove:
    case CE_ProgressBarContents:
    case CE_ProgressBarLabel:
        if (drawProgress(element, option, painter, widget))
            return;
        break;
    case CE_CheckBox:
        if (const auto* box = qstyleoption_cast<const QStyleOptionButton*>(option);
            box && (!widget || qobject_cast<const QCheckBox*>(widget))) {
            // The indicator goes through this style's PE_IndicatorCheckBox and the label through
            // CE_CheckBoxLabel, which falls to Fusion.
            QStyleOptionButton part(*box);
            part.rect = subElementRect(SE_CheckBoxIndicator, box, widget);
            drawPrimitive(PE_IndicatorCheckBox, &part, painter, widget);
            part.rect = subElementRect(SE_CheckBoxContents, box, widget);
            drawControl(CE_CheckBoxLabel, &part, painter, widget);
            return;
        }
        break;
    case CE_ShapedFrame:
        // Nothing is drawn for these: scroll boxes and panels are painted as PE_Widget, and a
        // scroll area has no frame in this look.
        if (paintsScrollBox(widget) || qobject_cast<const QScrollArea*>(widget) || panelLook(m_theme, widget))
            return;
        break;
    case CE_ComboBoxLabel:
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            const QRect field = subControlRect(CC_ComboBox, combo, SC_ComboBoxEditField, widget);
            painter->save();
            // The clip keeps icon and text inside the edit field, so long text stops before the
            // list button.
            painter->setClipRect(field);
            if (!combo->currentIcon.isNull()) {
                const QIcon::Mode mode = combo->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
                const QPixmap pixmap = combo->currentIcon.pixmap(combo->iconSize, painter->device()->devicePixelRatio(), mode);
                QRect iconRect(field.topLeft(), combo->iconSize);
                // The icon stands at the field's left edge, centred on its height.
                iconRect.moveCenter(QPoint(iconRect.center().x(), field.center().y()));
                drawItemPixmap(painter, iconRect, Qt::AlignCenter, pixmap);
            }
            // An editable combo's text is left to its line edit.
            if (!combo->currentText.isEmpty() && !combo->editable) {
                QRect text = field;
                if (!combo->currentIcon.isNull())
                    text.setLeft(text.left() + combo->iconSize.width() + 4);
                // The colour comes from comboLook, text or muted by enabled state.
                const QColor colour = comboLook(m_theme, widget, option->state).text;
                drawItemText(painter, text, combo->textAlignment, withText(combo->palette, QPalette::Text, colour),
                             combo->state & State_Enabled, combo->currentText, QPalette::Text);
            }
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void KitStyle::drawCombo(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    // Only the box is painted; this method draws no drop-down arrow.
    comboLook(m_theme, widget, option->state).box.paint(painter, option->rect);
}

void KitStyle::drawSpinBox(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    spinBoxLook(m_theme, widget, option->state).box.paint(painter, option->rect);
    const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
    // With NoButtons the box is drawn without chevrons.
    if (spin && spin->buttonSymbols == QAbstractSpinBox::NoButtons)
        return;
    for (const auto& [sub, path] : {std::pair{SC_SpinBoxUp, ":/icons/chevron-up.svg"},
                                    std::pair{SC_SpinBoxDown, ":/icons/chevron-down.svg"}}) {
        const QRect button = subControlRect(CC_SpinBox, option, sub, widget);
        // A 10 by 6 chevron centred in each button: a button 24 by 15 puts it 7 pixels in and 4
        // down.
        const QRect arrow(button.x() + (button.width() - 10) / 2, button.y() + (button.height() - 6) / 2, 10, 6);
        kitIcon(path).paint(painter, arrow, Qt::AlignCenter);
    }
}

void KitStyle::drawScrollBar(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    // The track is filled with the side colour and no arrow buttons are drawn; the handle has
    // radius 5 and turns muted while hovered.
    painter->fillRect(option->rect, m_theme.side);
    const QRect handle = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
    const bool hover = (option->activeSubControls & SC_ScrollBarSlider) && (option->state & State_MouseOver);
    KitBox::rounded(hover ? m_theme.muted : m_theme.line, 0, Qt::transparent, 5).paint(painter, handle);
}

void KitStyle::drawSlider(const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    KitBox::rounded(m_theme.line, 0, Qt::transparent, 3).paint(painter, groove);
    // The filled part runs from the groove's left to the handle's centre: a groove from x 0 and a
    // handle at x 90, 20 wide, give a right edge of 100.
    const QRect filled(groove.topLeft(), QPoint(handle.x() + handle.width() / 2, groove.y() + groove.height() - 1));
    KitBox::rounded(m_theme.accent, 0, Qt::transparent, 3).paint(painter, filled);
    // & binds tighter than &&, so this is the active-handle test combined with the sunken test.
    const bool pressed = option->activeSubControls & SC_SliderHandle && option->state & State_Sunken;
    const bool lit = (option->state & State_HasFocus)
                     || ((option->activeSubControls & SC_SliderHandle) && (option->state & State_MouseOver));
    const QColor fill = pressed ? m_theme.accent : lit ? m_theme.hover : m_theme.panel;
    // The handle has a two-pixel border, accent when pressed or lit; otherwise edge.
    KitBox::rounded(fill, 2, pressed || lit ? m_theme.accent : m_theme.edge, 8).paint(painter, handle);
}

void KitStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                  const QWidget* widget) const
{
    switch (control) {
    case CC_ComboBox:
        drawCombo(option, painter, widget);
        return;
    case CC_SpinBox:
        drawSpinBox(option, painter, widget);
        return;
    case CC_ScrollBar:
        drawScrollBar(option, painter, widget);
        return;
    case CC_Slider:
        // Only horizontal sliders are drawn here; vertical ones go to Fusion.
        if (const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
            slider && slider->orientation == Qt::Horizontal) {
            drawSlider(option, painter, widget);
            return;
        }
        break;
    case CC_ToolButton:
        if (qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            drawToolButton(option, painter, widget);
            return;
        }
        break;
    case CC_GroupBox:
        // Only titled group boxes without a check box; the rest go to Fusion whole.
        if (const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
            box && !(box->subControls & SC_GroupBoxCheckBox) && !box->text.isEmpty()) {
            // Fusion draws the frame; the title stands 2 pixels into the place
            // Qt keeps for it, centred on its height (the font dialog's).
            QStyleOptionGroupBox frame(*box);
            // Fusion draws the frame with the label sub-control removed, so the title is not drawn
            // twice.
            frame.subControls &= ~SC_GroupBoxLabel;
            QProxyStyle::drawComplexControl(control, &frame, painter, widget);
            if (box->subControls & SC_GroupBoxLabel) {
                int alignment = Qt::AlignCenter | Qt::TextShowMnemonic;
                if (!styleHint(SH_UnderlineShortcut, box, widget))
                    alignment |= Qt::TextHideMnemonic;
                const QRect place = subControlRect(CC_GroupBox, box, SC_GroupBoxLabel, widget);
                // The title is 4 pixels wider than its text, which is measured with mnemonics
                // shown.
                const int width = box->fontMetrics.size(Qt::TextShowMnemonic, box->text).width() + 4;
                drawItemText(painter, QRect(place.topLeft(), QSize(width, place.height())), alignment,
                             box->palette, box->state & State_Enabled, box->text, QPalette::WindowText);
            }
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

} // namespace vn
