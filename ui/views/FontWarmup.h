#pragma once

#include <QFont>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>

namespace vn {

// The first time a font meets a script Qt shapes only with a font that has
// OpenType tables for it (Syriac to Sinhala, Khmer, N'Ko), and no installed
// font has them, Qt looks through every installed family for one: it opens
// each font file and drops it again, 5 to 60 ms a script and font on the
// window's thread, once for the regular and once for the bold face. A
// device's bytes bring such scripts at random all day, so the turn that
// shows them was held for it.
//
// The warm-up has each font of the views meet those scripts ahead, a few
// milliseconds a turn, the families held open while it does: only the
// warm-up pays, in small pieces, and Qt keeps what it found for the fonts
// held here. Other scripts cost a millisecond or two when first met; met all
// ahead, they would hold 17 MiB for a font's two faces, against 5 MiB.
//
// It also meets ahead what a page shows most, so that a page shown later
// adds nothing of Qt's to the heap among its own pieces, where it would keep
// a closed page's memory: each of those scripts' whole list of fallbacks,
// and the advances of the characters the views show most (see
// FontWarmup.cpp). That holds about 0.6 MiB more a face.
//
// The one instance is the application's child "fontWarmup", whose "asked"
// and "warmed" tell from outside (a probe in the process) how far it is.
class FontWarmup : public QObject {
    Q_OBJECT
    Q_PROPERTY(int asked READ asked)
    Q_PROPERTY(int warmed READ warmed)
public:
    // What one turn of the event loop may spend on it.
    static constexpr qint64 kBudgetNanos = 3'000'000;
    // The warm fonts held, newest kept: a page's zoom makes a font a step.
    static constexpr int kMaxWarmFonts = 16;

    // Warms the font and its bold face over the turns that follow; a font
    // warm or warming already costs nothing.
    static void warm(const QFont& font);
    // No font waits to be warmed.
    static bool isIdle();
    // While held, fonts asked for wait and nothing is warmed: the window's
    // first frame does not wait for it. Letting go starts what waits.
    static void hold(bool held);

    // The fonts asked so far, and those of them warmed: equal when idle.
    int asked() const { return m_asked; }
    int warmed() const { return m_warmed; }

private:
    struct Job {
        QFont font;
        // The installed families in this font's size and weight, held open
        // while the scripts are met: Qt finds them loaded instead of opening
        // every font file again for each script.
        QStringList families;
        QList<QFont> held;
        qsizetype probe = 0;
        qsizetype glyphs = 0;
    };

    explicit FontWarmup(QObject* parent);
    static FontWarmup* instance();

    void enqueue(const QFont& font);
    void step();
    bool advance();

    QTimer m_timer;
    // The characters whose advances each font measures ahead.
    const QString m_shown;
    bool m_held = false;
    std::deque<Job> m_jobs;
    QList<QFont> m_warm;
    int m_asked = 0;
    int m_warmed = 0;
};

} // namespace vn
