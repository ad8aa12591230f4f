#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace vn {

// A message the window has for the user from its start, shown once after the
// window first appears; a window that never shows never shows it. What needs
// an answer (a workspace file that could not be read) is a window-modal box;
// what only tells (where the workspace is kept) sits in the status line for a
// while. The object removes itself once the message is up.
class StartupNotice : public QObject {
    Q_OBJECT
public:
    enum class Form { Box, StatusLine };
    // How long a status-line notice stays, unless another message replaces it.
    static constexpr int StatusLineMs = 20000;

    StartupNotice(QWidget* window, const QString& title, const QString& text, Form form = Form::Box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showNotice();

    QWidget* owner;
    QString title;
    QString text;
    Form form;
};

} // namespace vn
