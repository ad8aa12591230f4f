// A Qt generic plugin the process tests load into the built or installed
// program (QT_QPA_GENERIC_PLUGINS) so they can find widgets by object name
// from outside: a few times a second it writes every visible widget, open
// menu action and tab with its place on the screen to the file named by
// VN_WIDGET_PROBE, and each named object the application holds directly with
// its declared properties; it touches none. Asked by VN_PRESS_BUTTON, it
// clicks the first visible, enabled button of that object name, once, as
// soon as there is one, so that a test can press a button of the real window
// without a display. A status bar's entry also lists every message it has
// shown, so that a test on a slow machine still sees a message that was
// shown for a while and has gone since.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGenericPlugin>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStatusBar>
#include <QTabBar>
#include <QTimer>
#include <QWidget>

namespace {

QJsonArray rectangle(const QRect& rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

QRect onScreen(const QWidget* widget, const QRect& local)
{
    return QRect(widget->mapToGlobal(local.topLeft()), local.size());
}

// The object names of the widget's named ancestors, outermost first.
QString ancestry(const QWidget* widget)
{
    QStringList names;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        if (!up->objectName().isEmpty())
            names.prepend(up->objectName());
    }
    return names.join(QLatin1Char('/'));
}

QJsonObject describe(const QWidget* widget)
{
    QJsonObject entry{
        {QStringLiteral("name"), widget->objectName()},
        {QStringLiteral("class"), QString::fromLatin1(widget->metaObject()->className())},
        {QStringLiteral("path"), ancestry(widget)},
        {QStringLiteral("window"), widget->window()->windowTitle()},
        {QStringLiteral("enabled"), widget->isEnabled()},
        {QStringLiteral("focus"), widget->hasFocus()},
        {QStringLiteral("rect"), rectangle(onScreen(widget, widget->rect()))},
    };
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        entry.insert(QStringLiteral("text"), button->text());
        entry.insert(QStringLiteral("checked"), button->isChecked());
    } else if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        entry.insert(QStringLiteral("text"), edit->text());
    } else if (const auto* combo = qobject_cast<const QComboBox*>(widget)) {
        entry.insert(QStringLiteral("text"), combo->currentText());
    } else if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        entry.insert(QStringLiteral("text"), label->text().left(200));
    } else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) {
        entry.insert(QStringLiteral("text"), plain->toPlainText().left(2000));
    } else if (const auto* status = qobject_cast<const QStatusBar*>(widget)) {
        entry.insert(QStringLiteral("text"), status->currentMessage());
    }
    if (const auto* menu = qobject_cast<const QMenu*>(widget)) {
        QJsonArray actions;
        for (QAction* action : menu->actions()) {
            if (!action->isVisible() || action->isSeparator())
                continue;
            actions.append(QJsonObject{{QStringLiteral("name"), action->objectName()},
                                       {QStringLiteral("text"), action->text()},
                                       {QStringLiteral("rect"),
                                        rectangle(onScreen(menu, menu->actionGeometry(action)))}});
        }
        entry.insert(QStringLiteral("actions"), actions);
    }
    if (const auto* bar = qobject_cast<const QTabBar*>(widget)) {
        QJsonArray tabs;
        for (int index = 0; index < bar->count(); ++index) {
            tabs.append(QJsonObject{{QStringLiteral("text"), bar->tabText(index)},
                                    {QStringLiteral("current"), index == bar->currentIndex()},
                                    {QStringLiteral("rect"), rectangle(onScreen(bar, bar->tabRect(index)))}});
        }
        entry.insert(QStringLiteral("tabs"), tabs);
    }
    return entry;
}

// A named object that is no widget, such as the font warm-up: its name,
// class and the properties its class declares.
QJsonObject describeObject(const QObject* object)
{
    QJsonObject entry{{QStringLiteral("name"), object->objectName()},
                      {QStringLiteral("class"), QString::fromLatin1(object->metaObject()->className())}};
    const QMetaObject* meta = object->metaObject();
    for (int index = meta->propertyOffset(); index < meta->propertyCount(); ++index) {
        const QMetaProperty property = meta->property(index);
        entry.insert(QString::fromLatin1(property.name()), QJsonValue::fromVariant(property.read(object)));
    }
    return entry;
}

class Probe : public QObject {
public:
    Probe(QString target, QObject* parent)
        : QObject(parent)
        , file(std::move(target))
    {
        auto* timer = new QTimer(this);
        timer->setInterval(150);
        connect(timer, &QTimer::timeout, this, &Probe::write);
        timer->start();
        // A status bar is polished before its window shows, so its first
        // message is heard.
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish) {
            auto* bar = qobject_cast<QStatusBar*>(watched);
            if (bar && !shown.contains(bar)) {
                shown.insert(bar, {});
                connect(bar, &QStatusBar::messageChanged, this, [this, bar](const QString& message) {
                    if (!message.isEmpty())
                        shown[bar].append(message);
                });
                connect(bar, &QObject::destroyed, this, [this, bar] { shown.remove(bar); });
            }
        }
        return false;
    }

private:
    void write()
    {
        QJsonArray widgets;
        for (const QWidget* widget : QApplication::allWidgets()) {
            if (!widget->isVisible())
                continue;
            QJsonObject entry = describe(widget);
            if (const auto* bar = qobject_cast<const QStatusBar*>(widget); bar && shown.contains(bar))
                entry.insert(QStringLiteral("messages"), QJsonArray::fromStringList(shown.value(bar)));
            widgets.append(entry);
        }
        for (const QObject* object : QCoreApplication::instance()->children()) {
            if (!object->isWidgetType() && !object->objectName().isEmpty() && object != this)
                widgets.append(describeObject(object));
        }
        const QByteArray bytes = QJsonDocument(widgets).toJson(QJsonDocument::Compact);
        if (bytes == last)
            return;
        QSaveFile out(file);
        if (out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit())
            last = bytes;
    }

    QString file;
    QByteArray last;
    QHash<const QStatusBar*, QStringList> shown;
};

class Presser : public QObject {
public:
    Presser(QString name, QObject* parent)
        : QObject(parent)
        , target(std::move(name))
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

class WidgetProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "WidgetProbe.json")

public:
    QObject* create(const QString& key, const QString&) override
    {
        const QString file = qEnvironmentVariable("VN_WIDGET_PROBE");
        const QString button = qEnvironmentVariable("VN_PRESS_BUTTON");
        if (key.compare(QLatin1String("vnwidgetprobe"), Qt::CaseInsensitive) != 0
            || (file.isEmpty() && button.isEmpty()))
            return nullptr;
        auto* helpers = new QObject;
        if (!file.isEmpty())
            new Probe(file, helpers);
        if (!button.isEmpty())
            new Presser(button, helpers);
        return helpers;
    }
};

#include "WidgetProbe.moc"
