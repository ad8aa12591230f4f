#pragma once

#include <QFrame>
#include <QJsonObject>
#include <QList>

class QLabel;
class QSplitter;
class QTreeWidget;

namespace vn {

class Channel;
class IconButton;

// The frame-script results under a serial page's receive views: one row per
// frame the channel's script emitted, read by cursor from the channel, at most
// 200 rows. Clearing hides what was emitted so far without touching the
// channel's records; the panel collapses to its header and remembers its height.
class ScriptResultsPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int MaxRows = 200;
    static constexpr int MinHeight = 96;
    static constexpr int CollapsedHeight = 32;

    ScriptResultsPanel(QSplitter* receiveSplitter, QWidget* parent = nullptr);

    // Collapsed to its title line, and the height it has open; a change
    // is shown at once.
    void setCollapsed(bool on);
    bool collapsed() const { return m_collapsed; }
    void setPanelHeight(int height);
    int panelHeight() const { return m_panelHeight; }
    // The rows' font, the time column sized to it.
    void setRowFont(const QFont& font);
    // The line above the rows: how many there are, or why there are none.
    QString statusText() const;
    QString statusTip() const;

    // What the page knows that the panel does not.
    struct Context {
        Channel* channel = nullptr;  // live channel or null
        bool supported = false;      // serial session page
        bool pageEnabled = false;    // the page's own script flag
        QString pageError;           // why the page's own script was refused
        bool paused = false;
        bool follow = true;
    };
    void refresh(const Context& context);
    // Forgets rows and cursors, as when the page is bound to another channel.
    void restart();
    void clear(Channel* channel, qint64 latest);
    void resizePanel();
    void toggleCollapsed();
    void copySelection() const;

    // The row texts of one record: the time of day and the sorted fields.
    static QString timeOfDay(const QString& isoTime);
    static QString fieldsText(const QJsonObject& value);
    // The (views, panel) heights for the splitter's free space `space`.
    static QList<int> splitSizes(int space, int remembered, bool collapsed);

Q_SIGNALS:
    void clearRequested();
    // The collapsed state changed through the button; the page saves.
    void collapseToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rememberHeight();
    // Appends the records as rows in their order, keeping the newest MaxRows.
    void append(const QList<QJsonObject>& records, bool follow);

    QSplitter* m_splitter;
    QLabel* m_status = nullptr;
    IconButton* m_clearButton = nullptr;
    IconButton* m_collapseButton = nullptr;
    QTreeWidget* m_tree = nullptr;

    QJsonObject m_cursors;     // peer -> next record cursor
    qint64 m_clearPoint = 0;   // records of events up to here stay hidden
    bool m_collapsed = false;
    int m_panelHeight = 164;
};

} // namespace vn
