#pragma once

#include <QRect>
#include <QScrollBar>

#include <array>

namespace vn {

// A scroll bar that is painted again only when what it shows moves: a view
// following its log sets its range and value a row at a time, and once the
// log is long the handle stays where it was, or moves by less than a pixel.
// What it shows is where the style puts each of its parts, and whether it
// stands at either end or has no range (styles draw those apart). It looks
// once the changes of a turn are made: a new range and then the value that
// follows it each move the handle a pixel, one way and back.
class SteadyScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Look {
        std::array<QRect, 6> parts;
        bool atStart = false;
        bool atEnd = false;
        bool fixed = false;
        bool operator==(const Look&) const = default;
    };
    Look look() const;
    void lookAgain();

    // What the last paint showed.
    Look m_painted;
    bool m_looking = false;
};

} // namespace vn
