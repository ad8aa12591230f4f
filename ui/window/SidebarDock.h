#pragma once

#include <QObject>

class QFrame;
class QMainWindow;
class QScrollArea;
class QWidget;

namespace vn {

class IconButton;
class ParameterGrip;
class WindowLook;

// Where a window's parameter sidebar sits and how wide it is. From 900 pixels
// of window width on it is docked beside the pages, which keep 320 pixels;
// below that it floats over them, closed until the user opens it. Its width
// is the user's (the grip's) within what the window can show; the window
// keeps every window's sidebar equally wide.
class SidebarDock : public QObject {
    Q_OBJECT
public:
    static constexpr int WideWindow = 900;

    // Puts `sidebar` in a scroll area with a grip beside it, `width` wide;
    // `toggle` on the rail shows and hides it.
    SidebarDock(QMainWindow* window, QWidget* rail, IconButton* toggle, QFrame* sidebar, const WindowLook* look,
                int width);

    QScrollArea* scroll() const { return m_scroll; }
    ParameterGrip* grip() const { return m_grip; }

    // The width the user chose, and whether the user wants the sidebar shown.
    int width() const { return m_width; }
    void setWidth(int width) { m_width = width; }
    bool wanted() const { return m_wanted; }

    // `width` within what the window can show now.
    int fitted(int width) const;
    // Docks or floats the sidebar for the window's width, at its width;
    // `hasPage`: the window shows a page, without which the sidebar stays hidden.
    void arrange(bool hasPage);
    // The rail's toggle turned to `on`.
    void toggled(bool on, bool hasPage);
    // The sidebar as the toggle stands, when a page comes to the front: a
    // narrow window keeps its floating sidebar closed until the user opens it.
    void followToggle();

Q_SIGNALS:
    // The sidebar was arranged in a window `wide` or not.
    void arranged(bool wide);

private:
    QMainWindow* m_window = nullptr;
    QWidget* m_rail = nullptr;
    IconButton* m_toggle = nullptr;
    QScrollArea* m_scroll = nullptr;
    ParameterGrip* m_grip = nullptr;
    int m_width = 0;
    bool m_wanted = true;
};

} // namespace vn
