/*
 * Turns a widget, its QStyle state and the theme into the boxes, text colours, weights and least
 * heights that the kit style draws with. Each look starts from a default box and is then changed
 * by the widget's object name or a dynamic property, read through named and keyed, in chains of
 * if/else where the first match wins. statesOf folds the state flags into one States record for
 * the button looks, and the combo and spin box looks build on lineEditLook. frameLook falls back
 * on panelLook for framed panels and two labels, so the names in the two must agree. Nothing here
 * keeps state between calls.
 */
#include "ui/kit/KitLooks.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QVariant>

namespace vn {

namespace {

// True only for a non-null widget whose object name equals name exactly, so callers can pass the
// style's widget pointer, which may be null, straight in.
bool named(const QWidget* widget, const char* name)
{
    return widget && widget->objectName() == QLatin1String(name);
}

// An unset property gives an invalid QVariant, whose toBool() is false, so a style key that was
// never set counts as off.
bool keyed(const QWidget* widget, const char* key)
{
    return widget && widget->property(key).toBool();
}

// Walks up from the parent, not from the widget itself. It stops at the first ancestor named
// serialControlCard, which counts only if it is a QFrame, or at the enclosing window, so a card in
// another window never matches.
bool insideCard(const QWidget* widget)
{
    for (const QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (up->objectName() == QLatin1String("serialControlCard"))
            return qobject_cast<const QFrame*>(up) != nullptr;
        if (up->isWindow())
            break;
    }
    return false;
}

// With a picture behind the window, the strips of the root window let it show
// through and the rail darkens it.
bool underPicture(const QWidget* widget)
{
    // The loop keeps overwriting root, so with nested widgets named root inside one window the
    // outermost one decides whether a picture is set.
    const QWidget* root = nullptr;
    for (const QWidget* up = widget ? widget->parentWidget() : nullptr; up; up = up->parentWidget()) {
        if (up->objectName() == QLatin1String("root"))
            root = up;
        if (up->isWindow())
            break;
    }
    return root && root->property("windowPicture").toBool();
}

// The flags a look depends on. hover is already narrowed to enabled widgets, and keyboard needs
// focus plus the widget's keyboardFocus key; pressed, checked and focus are taken as they are,
// even when disabled.
struct States {
    bool enabled;
    bool hover;
    bool pressed;
    bool checked;
    bool focus;
    bool keyboard;
};

States statesOf(const QWidget* widget, QStyle::State state)
{
    States s{};
    s.enabled = state & QStyle::State_Enabled;
    s.hover = s.enabled && (state & QStyle::State_MouseOver);
    s.pressed = state & QStyle::State_Sunken;
    s.checked = state & QStyle::State_On;
    s.focus = state & QStyle::State_HasFocus;
    s.keyboard = s.focus && keyed(widget, "keyboardFocus");
    return s;
}

// The base of every button look: a one-pixel transparent border, radius 8 and padding 12 by 6.
// Branches that only recolour the border with width 1 keep this size.
KitBox plainButtonBox()
{
    return KitBox::rounded(Qt::transparent, 1, Qt::transparent, 8, QMargins(12, 6, 12, 6));
}

// A plain button's box and text: the cascade of its states, the later one
// winning, a keyboard focus outranking them all; a checked tool button keeps
// the plain text.
ButtonLook plainButtonLook(const Theme& theme, const QWidget* widget, const States& s, bool checkedLit)
{
    ButtonLook look;
    look.box = plainButtonBox();
    look.text = theme.text;
    // Later lines override earlier ones. Example: an enabled button that is hovered and pressed
    // ends with theme.text, because the press line runs after the hover line; with keyboard focus
    // as well it ends with theme.accent.
    if (s.hover || (checkedLit && s.checked))
        look.text = theme.accent;
    if (s.pressed)
        look.text = theme.text;
    if (!s.enabled)
        look.text = theme.muted;
    if (s.keyboard)
        look.text = theme.accent;
    // Inside a serial control card the least height drops from the default 24 to 22.
    if (insideCard(widget))
        look.minHeight = 22;
    return look;
}

} // namespace

// The four names whose branches in pushButtonLook fill the box with theme.accent: primary and
// releaseHistoryDownload only while enabled, the other two in every state.
bool accentButton(const QWidget* widget)
{
    return named(widget, "primary") || named(widget, "releaseHistoryDownload") || named(widget, "addSerialControl")
           || named(widget, "serialMonitorSend");
}

ButtonLook pushButtonLook(const Theme& theme, const QWidget* widget, QStyle::State state)
{
    const States s = statesOf(widget, state);
    // checkedLit is true here, so a checked push button gets accent text in the plain cascade.
    ButtonLook look = plainButtonLook(theme, widget, s, true);
    // A checked button, or one whose action property is applyScript, gets weight 600; the named
    // branches below may still replace the weight and the text colour.
    if (s.checked || (widget && widget->property("action").toString() == QLatin1String("applyScript")))
        look.weight = 600;

    // Names are tested in this order and only the first matching branch applies, so a button named
    // primary with variant outline takes the primary look.
    if (named(widget, "primary") || named(widget, "releaseHistoryDownload")) {
        // A disabled primary button is filled with theme.line and its text goes muted instead of
        // onaccent.
        look.box.background = s.enabled ? theme.accent : theme.line;
        look.box.withBorder(1, theme.edge);
        look.box.padding = QMargins(16, 6, 16, 6);
        look.text = s.enabled ? theme.onaccent : theme.muted;
    } else if (named(widget, "serialMonitorSend") || named(widget, "addSerialControl")) {
        const bool add = named(widget, "addSerialControl");
        look.box.background = theme.accent;
        look.box.withBorder(1, theme.edge);
        // addSerialControl keeps 14 pixels at each side, serialMonitorSend 16; both stay
        // accent-filled even when disabled.
        look.box.padding = QMargins(add ? 14 : 16, 6, add ? 14 : 16, 6);
        look.text = theme.onaccent;
        if (add)
            look.weight = 600;
    } else if (named(widget, "outline") || (widget && widget->property("variant").toString() == QLatin1String("outline"))) {
        look.box.background = theme.panel;
        // Border and text light together on hover or keyboard focus; a disabled outline button is
        // muted whatever else holds, since hover is already false when disabled.
        const bool lit = s.enabled && (s.hover || s.keyboard);
        look.box.withBorder(1, lit ? theme.accent : theme.line);
        look.text = !s.enabled ? theme.muted : lit ? theme.accent : theme.text;
    } else if (named(widget, "updateButton")) {
        // Width 0 drops the plain box's one-pixel border. With the tight padding and the least
        // height of 18 this makes a small text-like button whose colour goes accent, then text on
        // hover, then muted while pressed.
        look.box.withBorder(0, Qt::transparent);
        look.box.padding = QMargins(5, 1, 5, 1);
        look.minHeight = 18;
        look.weight = 600;
        look.text = s.pressed ? theme.muted : s.hover ? theme.text : theme.accent;
    } else if (named(widget, "sendControl")) {
        look.box.background = s.enabled ? theme.hover : theme.side;
        look.box.withBorder(1, s.enabled ? theme.edge : theme.line);
    } else if (named(widget, "controlMonitorToggle") && s.checked) {
        look.text = theme.accent;
        look.box.background = theme.panel;
        look.box.withBorder(1, theme.accent);
    } else if (named(widget, "controlPreviewToggle")) {
        look.text = theme.muted;
    }
    // Every push button keeps its menu arrow except controlLayerMenu; drawButton also clears
    // HasMenu from that button's label.
    look.menuIndicator = !named(widget, "controlLayerMenu");
    return look;
}

ButtonLook toolButtonLook(const Theme& theme, const QWidget* widget, QStyle::State state)
{
    const States s = statesOf(widget, state);
    // checkedLit is false, so a checked tool button keeps the plain text colour unless a branch
    // below sets another.
    ButtonLook look = plainButtonLook(theme, widget, s, false);

    if (keyed(widget, "searchOption")) {
        look.box.padding = QMargins();
        look.box.withRadius(4);
        look.minHeight = 0;
        // The option's own colours outrank the plain hover; a press, a
        // disabled state and the keyboard's focus still show.
        QColor text = theme.muted;
        // Traced through the cascade: a hovered option ends with theme.text, because the second
        // hover line runs after the press and disabled lines; checked or keyboard focus then turns
        // it to accent; with neither hover nor press it stays muted. Example: hovered and checked
        // gives accent text on a theme.hover background with a one-pixel accent border.
        if (s.hover)
            text = theme.accent;
        if (s.pressed)
            text = theme.text;
        if (!s.enabled)
            text = theme.muted;
        if (s.hover)
            text = theme.text;
        if (s.checked)
            text = theme.accent;
        if (s.keyboard)
            text = theme.accent;
        look.text = text;
        if (s.hover || s.checked)
            look.box.background = theme.hover;
        if (s.checked)
            look.box.withBorder(1, theme.accent);
    } else if (keyed(widget, "unitPreset")) {
        // Hover changes the fill and the border together; the look has no separate pressed or
        // checked colour.
        look.box.background = s.hover ? theme.hover : theme.panel;
        look.box.withBorder(1, s.hover ? theme.accent : theme.line);
        look.box.padding = QMargins(8, 2, 8, 2);
        look.minHeight = 22;
    } else if (widget && qobject_cast<const QTabBar*>(widget->parentWidget())) {
        look.box.background = theme.side;
        look.box.withRadius(5);
        look.box.padding = QMargins();
        look.minHeight = 0;
    } else if (named(widget, "waveHelp")) {
        look.box.padding = QMargins();
        look.minHeight = 0;
    } else if (named(widget, "controlPreviewToggle") || named(widget, "controlLayerMenu")) {
        if (named(widget, "controlPreviewToggle"))
            look.text = theme.muted;
    }
    look.menuIndicator = !named(widget, "controlLayerMenu");
    return look;
}

FieldLook lineEditLook(const Theme& theme, const QWidget* widget, QStyle::State state)
{
    const States s = statesOf(widget, state);
    FieldLook look;
    QColor border = theme.line;
    // The border cascade is line, then edge on an enabled hover, then accent with focus, so focus
    // wins while the pointer is over the field.
    if (s.hover)
        border = theme.edge;
    if (s.focus)
        border = theme.accent;
    look.box = KitBox::rounded(theme.panel, 1, border, 8, QMargins(10, 6, 10, 6));
    look.text = s.enabled ? theme.text : theme.muted;
    if (named(widget, "searchBox")) {
        look.box.padding = QMargins(8, 5, 8, 5);
        // An invalid filter makes the search box border red whatever the hover or focus state.
        if (keyed(widget, "invalidFilter"))
            look.box.withBorder(1, theme.red);
    } else if (named(widget, "tabTitleEditor")) {
        // The tab title editor drops the rounded box altogether: no radius and no side borders,
        // only a one-pixel rule along the bottom.
        look.box = KitBox();
        look.box.background = theme.panel;
        look.box.withEdge(KitBox::Bottom, 1, theme.edge);
        look.box.padding = QMargins(3, 0, 3, 0);
        look.minHeight = 0;
    }
    return look;
}

FieldLook comboLook(const Theme& theme, const QWidget* widget, QStyle::State state)
{
    // A null widget keeps lineEditLook's name branches from applying to combo boxes, while the
    // state still picks the border and text colours.
    FieldLook look = lineEditLook(theme, nullptr, state);
    // The right padding reserves ComboDropDownWidth, 28 pixels, for the list button, so the text
    // stops before it.
    look.box.padding = QMargins(10, 6, ComboDropDownWidth, 6);
    if (named(widget, "protocolSelector")) {
        look.box.background = theme.hover;
        look.box.withBorder(1, theme.edge);
        look.box.padding = QMargins(10, 8, ComboDropDownWidth, 8);
    }
    if (insideCard(widget))
        look.minHeight = 22;
    return look;
}

FieldLook spinBoxLook(const Theme& theme, const QWidget* widget, QStyle::State state)
{
    FieldLook look = lineEditLook(theme, nullptr, state);
    // A right padding of 26 is two pixels more than SpinButtonWidth, so the text stays clear of
    // the up and down buttons.
    look.box.padding = QMargins(10, 6, 26, 6);
    if (insideCard(widget))
        look.minHeight = 22;
    return look;
}

// Takes no state: a text editor looks the same hovered or focused. The monitor has no border and
// wider padding, 18 by 16; other editors get an edge-coloured border and 8 all round.
FieldLook textEditLook(const Theme& theme, const QWidget* widget)
{
    FieldLook look;
    look.minHeight = 0;
    look.text = theme.text;
    if (named(widget, "monitor"))
        look.box = KitBox::rounded(theme.panel, 0, Qt::transparent, 8, QMargins(18, 16, 18, 16));
    else
        look.box = KitBox::rounded(theme.panel, 1, theme.edge, 8, QMargins(8, 8, 8, 8));
    return look;
}

QMargins tabMargin(const QWidget* bar)
{
    const bool inTabWidget = bar && qobject_cast<const QTabWidget*>(bar->parentWidget());
    // Inside a QTabWidget the tab starts flush at the left and keeps 12 pixels free at the right;
    // a free-standing bar keeps 6 at both sides. Top is 2 and bottom 0 in both cases.
    return QMargins(inTabWidget ? 0 : 6, 2, inTabWidget ? 12 : 6, 0);
}

QMargins tabPadding(const QWidget* bar)
{
    // The connections bar keeps 11 pixels at each side, every other bar 13; top and bottom are
    // always 10.
    const int side = named(bar, "connections") ? 11 : 13;
    return QMargins(side, 10, side, 10);
}

int menuMarkSize(const QStyleOption* option)
{
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // A checked checkable entry is 20 pixels, anything else 18, including an option that is not a
    // menu item.
    const bool checked = item && item->checkType != QStyleOptionMenuItem::NotCheckable && item->checked;
    return checked ? 20 : 18;
}

std::optional<ItemLook> itemLook(const QWidget* view)
{
    if (!view)
        return std::nullopt;
    // The tree check comes first. Its look has radius 0, so only selection paints its rows and its
    // focus rectangle is still drawn.
    if (view->inherits("QTreeWidget")) {
        ItemLook look;
        look.outer = QSize(12, 12);
        look.minHeight = 24;
        return look;
    }
    const QWidget* container = view->parentWidget();
    // The combo branch needs the view's parent's parent to inherit QComboBox. Its radius of 5
    // makes hovered rows light up and suppresses the focus rectangle in KitStyle.
    if (view->inherits("QAbstractItemView") && container && container->parentWidget()
        && container->parentWidget()->inherits("QComboBox")) {
        ItemLook look;
        look.margin = QMargins(2, 2, 2, 2);
        look.inset = QMargins(10, 6, 10, 6);
        look.outer = QSize(20, 12);
        look.minHeight = 30;
        look.radius = 5;
        return look;
    }
    return std::nullopt;
}

namespace {

// A list or tree of the font or file dialog.
bool dialogList(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    // Only the font and file dialogs count; file dialogs add their tree views, while font dialogs
    // count only list views.
    if (!window || !(window->inherits("QFontDialog") || window->inherits("QFileDialog")))
        return false;
    return widget->inherits("QListView") || (window->inherits("QFileDialog") && widget->inherits("QTreeView"));
}

} // namespace

bool paintsScrollBox(const QWidget* widget)
{
    // Every widget accepted here also gets a box from frameLook, which PE_Widget then paints as
    // the widget's background.
    return qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
           || (widget && widget->inherits("QTreeWidget")) || dialogList(widget);
}

std::optional<KitBox> frameLook(const Theme& theme, const QWidget* widget)
{
    if (!widget)
        return std::nullopt;
    // Text editors share their frame with textEditLook's box, so the monitor stays borderless here
    // too.
    if (qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget))
        return textEditLook(theme, widget).box;
    if (dialogList(widget))
        return KitBox::rounded(theme.panel, 1, theme.line, 6);
    if (widget->inherits("QTreeWidget"))
        return KitBox::rounded(theme.panel, 1, theme.line, 8, QMargins(4, 4, 4, 4));
    // A combo box's list gets the panel fill and 4 pixels of padding but no border.
    if (qobject_cast<const QAbstractItemView*>(widget)
        && qobject_cast<const QComboBox*>(widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr)) {
        KitBox box;
        box.background = theme.panel;
        box.padding = QMargins(4, 4, 4, 4);
        return box;
    }
    // A scroll area gets an empty box, no border and no padding, rather than nothing.
    if (qobject_cast<const QScrollArea*>(widget))
        return KitBox();
    // A framed panel (a card, the side bar, a rounded pop-up) keeps its
    // content inside its border.
    if (qobject_cast<const QFrame*>(widget) && !qobject_cast<const QLabel*>(widget)) {
        if (const std::optional<KitBox> box = panelLook(theme, widget))
            return box;
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        const QString name = label->objectName();
        if (name == QLatin1String("section")) {
            KitBox box;
            box.padding = QMargins(0, 2, 0, 2);
            return box;
        }
        // These two labels reuse their panelLook boxes, so their border and padding match the
        // panel they are painted with.
        if (name == QLatin1String("controlKindBadge") || name == QLatin1String("receiveMissing"))
            return panelLook(theme, widget);
    }
    return std::nullopt;
}

KitBox tipLook(const Theme& theme)
{
    return KitBox::rounded(theme.panel, 1, theme.line, 6, QMargins(6, 6, 6, 6));
}

std::optional<KitBox> panelLook(const Theme& theme, const QWidget* widget)
{
    if (!widget)
        return std::nullopt;
    const QString name = widget->objectName();
    const auto is = [&name](const char* text) { return name == QLatin1String(text); };
    const auto card = [&theme](const QColor& fill) { return KitBox::rounded(fill, 1, theme.line, 12); };
    // Windows and dialogs: the window colour behind everything.
    if (qobject_cast<const QMainWindow*>(widget) || qobject_cast<const QDialog*>(widget)) {
        KitBox box;
        box.background = theme.bg;
        return box;
    }
    // The roundedPopup key counts only on frames and menus; on other widgets it is ignored.
    if (keyed(widget, "roundedPopup") && (qobject_cast<const QFrame*>(widget) || qobject_cast<const QMenu*>(widget)))
        return KitBox::rounded(theme.panel, 1, theme.line, 10, QMargins(5, 5, 5, 5));
    if (is("root")) {
        KitBox box;
        box.background = theme.bg;
        return box;
    }
    // The strips of the root window share one shape: a fill and at most one one-pixel line.
    if (is("sidebar") || is("workspace") || is("page") || is("tabHeader") || is("monitorToolbar") || is("sender")) {
        KitBox box;
        if (is("sidebar")) {
            box.background = theme.side;
            box.withEdge(KitBox::Right, 1, theme.line);
        } else if (is("workspace") || is("page")) {
            box.background = theme.panel;
        } else if (is("tabHeader")) {
            box.background = theme.bg;
        } else {
            box.background = theme.side;
            // The sender's line is on its top edge and the monitor toolbar's on its bottom edge.
            box.withEdge(is("sender") ? KitBox::Top : KitBox::Bottom, 1, theme.line);
        }
        // Over a picture the strips keep their lines and let it show through.
        if (underPicture(widget))
            box.background = QColor();
        return box;
    }
    if (is("rail") || is("pixelBrand")) {
        QColor fill = theme.rail;
        if (underPicture(widget))
            fill.setAlpha(200);
        KitBox box;
        box.background = fill;
        // The rail gets a two-pixel right edge in the full rail colour, even when its fill is
        // faded; pixelBrand replaces the whole box with a rounded card of the same fill.
        if (is("rail"))
            box.withEdge(KitBox::Right, 2, theme.rail);
        else
            box = KitBox::rounded(fill, 1, theme.edge, 12);
        return box;
    }
    // Cards are rounded with radius 12 and a one-pixel line border; only the fill differs.
    if (is("agentCard") || is("serialControlCard") || is("controlToolbar"))
        return card(theme.panel);
    if (is("controlCanvasFrame"))
        return card(theme.side);
    if (is("serialControlPanel")) {
        KitBox box;
        box.background = theme.panel;
        return box;
    }
    if (is("serialControlEditor") || is("controlEditorScroll") || is("controlEditorContent")
        || is("controlEditorViewport")) {
        KitBox box;
        box.background = theme.bg;
        return box;
    }
    if (is("controlDragHandle"))
        return KitBox::rounded(theme.side, 0, Qt::transparent, 6);
    if (is("controlKindBadge"))
        return KitBox::rounded(theme.panel, 1, theme.line, 3, QMargins(5, 1, 5, 1));
    if (is("receiveMissing")) {
        KitBox box;
        box.background = theme.side;
        box.withEdge(KitBox::Bottom, 1, theme.line);
        box.padding = QMargins(14, 4, 14, 4);
        return box;
    }
    // The status bar is matched by type, and only after every name, so a named status bar takes
    // its named look.
    if (qobject_cast<const QStatusBar*>(widget)) {
        KitBox box;
        box.background = theme.side;
        box.withEdge(KitBox::Top, 1, theme.line);
        return box;
    }
    return std::nullopt;
}

TextLook textLook(const Theme& theme, const QWidget* widget)
{
    TextLook look;
    if (!widget)
        return look;
    // This muted colour can still be replaced below by a name branch that passes a colour.
    if (qobject_cast<const QLabel*>(widget) && qobject_cast<const QStatusBar*>(widget->parentWidget()))
        look.colour = theme.muted;
    // Search options return early with a fixed 12-pixel size and family, so no name below applies
    // to them.
    if (qobject_cast<const QToolButton*>(widget) && keyed(widget, "searchOption")) {
        look.pixelSize = 12;
        look.family = QStringLiteral("Segoe UI");
        look.colour = theme.muted;
        return look;
    }
    const QString name = widget->objectName();
    const auto is = [&name](const char* text) { return name == QLatin1String(text); };
    // set leaves the colour from before, such as a status bar label's muted, when given none. Size
    // 0 and weight 0 keep the interface font's: controlCardTitle, set(0, 600), keeps the usual
    // size but turns bold at 600.
    const auto set = [&look](int size, int weight, const QColor& colour = QColor()) {
        look.pixelSize = size;
        look.weight = weight;
        if (colour.isValid())
            look.colour = colour;
    };
    if (is("muted") || is("connectionState") || is("aboutVersion") || is("senderLabel") || is("serialMonitorMessage")
        || is("recordingNamePreview"))
        set(13, 0, theme.muted);
    else if (is("section") || is("aboutSection"))
        set(15, 600);
    else if (is("brand"))
        set(17, 600);
    else if (is("themeTitle") || is("aboutTitle"))
        set(18, 600);
    else if (is("brandTitle")) {
        set(23, 600, QColor(0xf6, 0xf4, 0xe8));
        // The brand title and subtitle use fixed colours, not theme roles, so they do not follow a
        // change of theme.
        look.family = QStringLiteral("Segoe UI");
    } else if (is("brandSubtitle"))
        set(13, 0, QColor(0xd7, 0xdf, 0xc4));
    else if (is("connectionHint") || is("serialMonitorLegend") || is("serialMonitorStatistics"))
        set(12, 0, theme.muted);
    else if (is("controlGroupLabel"))
        set(12, 600, theme.muted);
    else if (is("controlCardTitle") || is("serialMonitorSource") || is("serialMonitorConnection"))
        set(0, 600);
    else if (is("controlKindBadge"))
        set(11, 0, theme.muted);
    else if (is("controlValidation") || is("recordingError"))
        look.colour = theme.red;
    else if (is("receiveMissing"))
        look.colour = theme.amber;
    else if (is("mcpPortResult"))
        set(13, 0, theme.muted);
    else if (is("agentTitle"))
        set(14, 600);
    return look;
}

} // namespace vn
