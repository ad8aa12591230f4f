#pragma once

#include <QWidget>

class QScrollArea;

namespace vn {

class WindowLook;

// The handle on the sidebar's edge that sets the sidebar width: drag it, nudge
// it with the arrow keys (Shift for larger steps), or reset it with a
// double-click or Home. A change is settled when it is finished, not on every
// step of a drag, so the workspace file is written once for it.
class ParameterGrip : public QWidget {
    Q_OBJECT
public:
    // `sidebar` is the scroll area whose width the grip sets.
    ParameterGrip(QScrollArea* sidebar, const WindowLook* look, QWidget* parent);

    bool isDragging() const { return dragging; }

Q_SIGNALS:
    void widthRequested(int width);
    void settled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int sidebarWidth() const;

    QScrollArea* sidebar = nullptr;
    const WindowLook* look = nullptr;
    bool dragging = false;
    double pressX = 0.0;
    int startWidth = 246;
};

} // namespace vn
