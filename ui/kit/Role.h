#pragma once

#include <QtGlobal>

class QWidget;

namespace vn {

// The part a widget plays in the look: what KitStyle draws it as. A widget
// takes its role where it is made (`setRole`); the look reads the role, never
// the object name, so object names stay free to be the tests' handles. To
// change how, say, every primary button looks, change its case in KitLooks.
enum class Role : quint8 {
    None,
    // Buttons
    PrimaryButton,   // the one action of a form or dialog: filled with the accent, grey when disabled
    AccentButton,    // filled with the accent whatever its state (the serial monitor's send)
    AddButton,       // filled with the accent, narrower and bold (a control panel's "添加控件")
    OutlineButton,   // a second action: bordered on the panel
    LinkButton,      // borderless, bold accent text (the status line's update offer)
    CardSendButton,  // a control card's send, on the hover colour
    MonitorToggle,   // a toggle whose checked state shows as an accent border
    QuietToggle,     // a button in muted text
    BareMenuButton,  // a button with a menu that shows no arrow
    BareToolButton,  // a tool button with no padding (a help mark)
    // Fields and views
    SearchField,      // a search box, red-bordered while its filter is invalid
    TabTitleField,    // the editor of a tab's title: underlined, no box
    ProtocolSelector, // the connection kind's combo box
    LogSurface,       // the received text's view: the panel, no border
    // Panels
    WindowSurface,    // the root under everything, which carries a window picture
    Sidebar,          // the side bar with the connection form
    Workspace,        // the panel a page stands on
    TabHeader,        // the strip of the page tabs
    TopStrip,         // a tool strip above a page's content
    BottomStrip,      // the send strip below a page's content
    Rail,             // the navigation rail
    BrandBlock,       // the brand's block in the side bar
    Card,             // a rounded card on the panel
    ControlCard,      // a control card: a Card whose fields are shorter
    CanvasFrame,      // the rounded frame of the control canvas
    ControlPanel,     // a control page's panel
    EditorSurface,    // the control editor and what it scrolls
    DragHandle,       // a card's drag handle
    KindBadge,        // a small boxed note of a control's kind
    MissingNotice,    // the strip that says received text was dropped
    // Texts
    MutedText,        // secondary text in the muted colour
    SectionTitle,     // a section's title over a form
    SideHeading,      // a heading at the left of a grid's row
    PageTitle,        // a page's title
    BrandTitle,       // the brand's name on the rail colour
    BrandSubtitle,    // the brand's line under it
    HintText,         // a small muted hint or legend
    GroupLabel,       // a small bold muted caption of a group
    StrongText,       // bold text in the interface size
    ErrorText,        // a refusal or invalid input, in red
    CardTitle,        // a card's title
    // Progress bars
    StatusProgress,   // the status line's download progress
    DialogProgress,   // a dialog's progress, its text centred
};

void setRole(QWidget* widget, Role role);
Role roleOf(const QWidget* widget);

// The widget with its role given, for the places that build and place it in one go.
template <typename Widget>
Widget* withRole(Widget* widget, Role role)
{
    setRole(widget, role);
    return widget;
}

} // namespace vn
