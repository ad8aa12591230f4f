#pragma once

#include "core/LineEnding.h"

#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

class QFont;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;

namespace vn {

class Combo;
class IconButton;
class SessionPage;
class SendFooter;

// The sender of a session page: the send box, its text encoding, line ending
// and HEX switch, the target of a multi-peer connection, the template button,
// repeat sending and the send button. Everything it sends goes out on the
// page's channel with the source "gui".
class SendBar : public QWidget {
    Q_OBJECT
public:
    explicit SendBar(SessionPage& page, QWidget* parent = nullptr);

    // The line-ending combo's choice; its items carry the keys as data.
    LineEnding lineEnding() const;
    void showLineEnding(LineEnding ending);
    // The send box encoded as it would be sent; throws with the user's message.
    QByteArray encoded() const;
    // Sends the send box once on the page's channel; throws on any failure.
    void sendOnce();
    void stopRepeat();
    bool repeating() const { return m_repeatTimer.isActive(); }
    int repeatInterval() const { return m_repeatTimer.interval(); }

    // The send box's text, as a template stores it.
    QString text() const;
    void setText(const QString& text);
    void setTextFont(const QFont& font);
    bool hexMode() const;
    void setHexMode(bool on);
    // The text encoding of sends and of what the page shows; one it does
    // not offer is left out (the choice stays).
    QString encoding() const;
    void setEncoding(const QString& encoding);
    // What the send and repeat buttons may do, and whether the target of a
    // multi-peer connection is asked.
    void setSendable(bool send, bool repeat);
    void setTargetShown(bool shown);
    // What the empty text box says, such as why nothing can be sent.
    void setPlaceholder(const QString& text);
    // The peers a send may go to, in the order listed; the choice stays
    // while its peer does.
    void showTargets(const QStringList& peers);
    // The peer chosen or typed; empty when the connection has one.
    QString target() const;

Q_SIGNALS:
    void encodingChanged(const QString& encoding);
    // Ctrl with the wheel over the send box.
    void zoomRequested(int steps);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void repeatToggled(bool on);
    void startRepeat();
    void repeatStep();

    SessionPage& m_page;
    QPlainTextEdit* m_textBox = nullptr;
    Combo* m_encoding = nullptr;
    Combo* m_newline = nullptr;
    IconButton* m_sendHex = nullptr;
    Combo* m_target = nullptr;
    IconButton* m_templates = nullptr;
    IconButton* m_repeat = nullptr;
    QSpinBox* m_interval = nullptr;
    QPushButton* m_sendButton = nullptr;
    SendFooter* m_footer = nullptr;

    QTimer m_repeatTimer;
    QByteArray m_repeatPayload;
    QString m_repeatTarget;
};

} // namespace vn
