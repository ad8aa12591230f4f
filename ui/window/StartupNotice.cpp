#include "ui/window/StartupNotice.h"

#include "ui/kit/PlainText.h"

#include <QEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QStatusBar>
#include <QTimer>
#include <QWidget>

namespace vn {

StartupNotice::StartupNotice(QWidget* window, const QString& titleIn, const QString& textIn, Form formIn)
    : QObject(window)
    , owner(window)
    , title(titleIn)
    , text(textIn)
    , form(formIn)
{
    setObjectName(QStringLiteral("startupNotice"));
    window->installEventFilter(this);
}

bool StartupNotice::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == owner && event->type() == QEvent::Show) {
        owner->removeEventFilter(this);
        // After the show has finished, so the box opens over the window.
        QTimer::singleShot(0, this, &StartupNotice::showNotice);
    }
    return false;
}

void StartupNotice::showNotice()
{
    if (form == Form::StatusLine) {
        // A status bar message is drawn as plain text.
        if (auto* window = qobject_cast<QMainWindow*>(owner))
            window->statusBar()->showMessage(text, StatusLineMs);
        deleteLater();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::Ok, owner);
    box->setObjectName(QStringLiteral("startupNoticeBox"));
    // File names are shown as they are.
    makePlain(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    deleteLater();
}

} // namespace vn
