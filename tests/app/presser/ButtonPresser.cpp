// A Qt generic plugin the install test loads into the installed program
// (QT_QPA_GENERIC_PLUGINS), so it can press one button of the real window
// without a display: it clicks the first visible, enabled button whose object
// name is VN_PRESS_BUTTON, once, as soon as there is one.

#include <QAbstractButton>
#include <QApplication>
#include <QGenericPlugin>
#include <QTimer>
#include <QWidget>

namespace {

class Presser : public QObject {
public:
    explicit Presser(QString name)
        : target(std::move(name))
    {
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, this, &Presser::look);
        timer.start();
    }

private:
    void look()
    {
        for (QWidget* widget : QApplication::allWidgets()) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            if (button && button->objectName() == target && button->isVisible() && button->isEnabled()) {
                timer.stop();
                button->click();
                return;
            }
        }
    }

    QString target;
    QTimer timer;
};

} // namespace

class ButtonPresserPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ButtonPresser.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString target = qEnvironmentVariable("VN_PRESS_BUTTON");
        if (key.compare(QLatin1String("vnbuttonpresser"), Qt::CaseInsensitive) != 0 || target.isEmpty())
            return nullptr;
        return new Presser(target);
    }
};

#include "ButtonPresser.moc"
