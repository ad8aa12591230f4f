#include "ui/plot/WaveLineRaster.h"

#include <emmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace vn {

namespace {

struct PairAlpha {
    __m128i lanes;
};

// Where one polyline is drawn: a block of pixels whose (xBase, yBase) pixel is
// at `base`, `words` pixels a row, clipped to [x0, x1) x [y0, y1).
struct Target {
    quint32* base = nullptr;
    qsizetype words = 0;
    int xBase = 0;
    int yBase = 0;
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    quint32 rb = 0;       // colour's red and blue lanes
    quint32 g = 0;        // colour's green lane
    int alpha = 0;        // 0..256
    quint32 solid = 0;    // the colour as a pixel when opaque, for pixels covered whole; else 0
    __m128i colour16{};   // the colour twice, one 16-bit lane per channel
    // Per 8-bit fraction f: the alpha of a left pixel covered 256 - f and of
    // a right pixel covered f, four 16-bit lanes each.
    const PairAlpha* pairAlpha = nullptr;

    quint32* row(int y) const { return base + (y - yBase) * words; }
};

inline void blend(quint32* pixel, const Target& t, int cover)
{
    // cover 0..256: one multiply per two lanes, no lane overflows 16 bits.
    const quint32 a = quint32((cover * t.alpha) >> 8);
    const quint32 ia = 256 - a;
    const quint32 d = *pixel;
    const quint32 rb = (((t.rb * a) + ((d & 0xff00ffu) * ia)) >> 8) & 0xff00ffu;
    const quint32 g = (((t.g * a) + ((d & 0x00ff00u) * ia)) >> 8) & 0x00ff00u;
    *pixel = 0xff000000u | rb | g;
}

// Two neighbouring pixels at once, the left one covered 256 - frac, the
// right one frac.
inline void blendPair(quint32* pixels, const Target& t, int frac)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = t.pairAlpha[frac].lanes;
    const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(256), a);
    const __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)), zero);
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(t.colour16, a), _mm_mullo_epi16(d, ia));
    const __m128i out = _mm_srli_epi16(sum, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(pixels), _mm_packus_epi16(out, out));
}

// Liang-Barsky against the clip box widened by a pixel, so the coverage of a
// line along the edge is kept; the per-pixel test below does the exact clip.
bool clipSegment(double& ax, double& ay, double& bx, double& by, double left, double top, double right,
                 double bottom)
{
    double t0 = 0.0;
    double t1 = 1.0;
    const double dx = bx - ax;
    const double dy = by - ay;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {ax - left, right - ax, ay - top, bottom - ay};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0.0) {
            if (r > t1)
                return false;
            t0 = std::max(t0, r);
        } else {
            if (r < t0)
                return false;
            t1 = std::min(t1, r);
        }
    }
    const double sx = ax;
    const double sy = ay;
    ax = sx + t0 * dx;
    ay = sy + t0 * dy;
    bx = sx + t1 * dx;
    by = sy + t1 * dy;
    return true;
}

// The rows (or columns) whose centre lies on a segment from a to b along
// its major axis: from a, inclusive, to b, exclusive, so that the segments of
// a run in one direction share no row. A cap widens an end by half a pixel,
// like the square cap of the pen: at the ends of the polyline and where it
// turns, so a sharp peak keeps the row its vertex lies in. A cap of minus
// half a pixel leaves out the row a span already draws.
inline void spanOf(double a, double b, double capA, double capB, int& first, int& last)
{
    if (a <= b) {
        first = int(std::ceil(a - capA - 0.5));
        last = int(std::ceil(b + capB - 0.5)) - 1;
    } else {
        first = int(std::floor(b - capB - 0.5)) + 1;
        last = int(std::floor(a + capA - 0.5));
    }
}

inline qint64 fixed16(double v)
{
    return qint64(v * 65536.0 + (v >= 0 ? 0.5 : -0.5));
}

// Span ends are 24.8 fixed point: rows within ±2^22, far beyond any image,
// keep them in 32 bits.
constexpr double SpanLimit = 4194304.0;

inline int fixed8(double v)
{
    const double scaled = (v > -SpanLimit ? std::min(v, SpanLimit) : -SpanLimit) * 256.0;   // NaN too
    return int(scaled + (scaled >= 0 ? 0.5 : -0.5));
}

// One pixel column of a curve: the rows from `top` to `bottom` (exclusive)
// in 24.8 fixed point, half a pixel of pen included at either end, so that
// the rows an end covers in part are covered that much.
struct Span {
    int x = 0;
    int top = 0;
    int bottom = 0;
};

// A segment between columns, clipped and set up once however many strips it
// reaches: pixels first..last along its major axis (rows when steep, columns
// when flat), and across that axis where its centre lies at the first of
// them, half a pixel back so that the whole part is the first pixel of the
// pair, with the step per pixel; 16.16 fixed point.
struct Segment {
    bool steep = false;
    int first = 0;
    int last = -1;
    qint64 start = 0;
    qint64 step = 0;
    double left = 0;     // what it covers, for the strips and bands it reaches
    double right = 0;
    double top = 0;
    double bottom = 0;
};

// The segment from a to b in the box, or false when nothing of it is drawn.
bool setUp(const QPointF& a, const QPointF& b, double capA, double capB, const QRectF& box, Segment& s)
{
    double ax = a.x();
    double ay = a.y();
    double bx = b.x();
    double by = b.y();
    const bool inside = std::min(ax, bx) >= box.left() && std::max(ax, bx) <= box.right()
                        && std::min(ay, by) >= box.top() && std::max(ay, by) <= box.bottom();
    if (!inside && !clipSegment(ax, ay, bx, by, box.left(), box.top(), box.right(), box.bottom()))
        return false;
    s.steep = std::abs(b.y() - a.y()) >= std::abs(b.x() - a.x());
    double slope = 0;
    double across = 0;
    if (s.steep) {
        if (by == ay)
            return false;
        spanOf(ay, by, capA, capB, s.first, s.last);
        slope = (bx - ax) / (by - ay);
        across = ax + ((s.first + 0.5) - ay) * slope - 0.5;
    } else {
        spanOf(ax, bx, capA, capB, s.first, s.last);
        slope = bx != ax ? (by - ay) / (bx - ax) : 0.0;
        across = ay + ((s.first + 0.5) - ax) * slope - 0.5;
    }
    s.start = fixed16(across);
    s.step = fixed16(slope);
    s.left = std::min(ax, bx);
    s.right = std::max(ax, bx);
    s.top = std::min(ay, by);
    s.bottom = std::max(ay, by);
    return s.first <= s.last;
}

// The steps of a segment's walk that fall within [lo, hi] of its main axis,
// and the cross position (16.16) at the first of them; none when first > last.
struct Walk {
    int first;
    int last;
    qint64 across;
};

Walk clippedWalk(const Segment& s, int lo, int hi)
{
    const int first = std::max(s.first, lo);
    return {first, std::min(s.last, hi), s.start + qint64(first - s.first) * s.step};
}

// A steep segment: one scan line at a time, the coverage split between the
// two pixels around the line's centre.
void drawSteep(const Target& t, const Segment& s)
{
    const Walk walk = clippedWalk(s, t.y0, t.y1 - 1);
    if (walk.first > walk.last)
        return;
    qint64 fx = walk.across;
    quint32* line = t.row(walk.first);
    const unsigned inner = unsigned(t.x1 - t.x0 - 1);   // pairs that start here stay inside
    for (int y = walk.first; y <= walk.last; ++y, fx += s.step, line += t.words) {
        const int ix = int(fx >> 16);
        const int frac = int((fx >> 8) & 0xff);
        if (unsigned(ix - t.x0) < inner) {
            blendPair(line + (ix - t.xBase), t, frac);
            continue;
        }
        if (ix >= t.x0 && ix < t.x1)
            blend(line + (ix - t.xBase), t, 256 - frac);
        if (ix + 1 >= t.x0 && ix + 1 < t.x1)
            blend(line + (ix + 1 - t.xBase), t, frac);
    }
}

// A flat segment: the same with the axes swapped.
void drawFlat(const Target& t, const Segment& s)
{
    const Walk walk = clippedWalk(s, t.x0, t.x1 - 1);
    if (walk.first > walk.last)
        return;
    qint64 fy = walk.across;
    for (int x = walk.first; x <= walk.last; ++x, fy += s.step) {
        const int iy = int(fy >> 16);
        const int frac = int((fy >> 8) & 0xff);
        if (iy >= t.y0 && iy < t.y1)
            blend(t.row(iy) + (x - t.xBase), t, 256 - frac);
        if (iy + 1 >= t.y0 && iy + 1 < t.y1)
            blend(t.row(iy + 1) + (x - t.xBase), t, frac);
    }
}

// A column: its end rows by how much of them it covers, the rows between
// whole; an opaque colour simply replaces them.
void drawSpan(const Target& t, const Span& s)
{
    const int top = std::max(s.top, t.y0 * 256);
    const int bottom = std::min(s.bottom, t.y1 * 256);
    if (top >= bottom)
        return;
    const int firstRow = top >> 8;
    const int lastRow = (bottom - 1) >> 8;
    quint32* pixel = t.row(firstRow) + (s.x - t.xBase);
    if (firstRow == lastRow) {
        blend(pixel, t, bottom - top);
        return;
    }
    blend(pixel, t, 256 - (top & 0xff));
    pixel += t.words;
    if (t.solid) {
        for (int y = firstRow + 1; y < lastRow; ++y, pixel += t.words)
            *pixel = t.solid;
    } else {
        for (int y = firstRow + 1; y < lastRow; ++y, pixel += t.words)
            blend(pixel, t, 256);
    }
    blend(pixel, t, bottom - (lastRow << 8));
}

Target target(const QColor& color, double strength)
{
    const QRgb rgb = color.rgb();
    Target t;
    t.rb = rgb & 0xff00ffu;
    t.g = rgb & 0x00ff00u;
    t.alpha = int(std::lround(color.alphaF() * std::clamp(strength, 0.0, 1.0) * 256.0));
    t.solid = t.alpha == 256 ? 0xff000000u | rgb : 0;
    const __m128i one = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(0xff000000u | rgb)), _mm_setzero_si128());
    t.colour16 = _mm_unpacklo_epi64(one, one);
    return t;
}

// The pixel column of x, clamped far off the image instead of overflowing.
inline qint64 columnOf(double x)
{
    constexpr double limit = 4611686018427387904.0;   // 2^62
    if (!(x > -limit))
        return x != x ? 0 : -qint64(limit);
    if (x >= limit)
        return qint64(limit);
    return qint64(std::floor(x));
}

// The vertices of a polyline that lie in one pixel column, [first, end).
struct Group {
    qsizetype first = 0;
    qsizetype end = 0;
    qint64 column = 0;

    bool several() const { return end - first > 1; }
};

Group groupAt(const QPointF* points, qsizetype count, qsizetype first)
{
    Group g{first, first + 1, columnOf(points[first].x())};
    while (g.end < count && columnOf(points[g.end].x()) == g.column)
        ++g.end;
    return g;
}

// The way from one group into the next is drawn as part of the next one's
// span: a column of several vertices right after the one before.
inline bool joins(const Group& from, const Group& to)
{
    return to.several() && to.column == from.column + 1;
}

inline bool isSteep(const QPointF& a, const QPointF& b)
{
    return std::abs(b.y() - a.y()) >= std::abs(b.x() - a.x());
}

// The cap at the end of the segment into `to`, a group of one vertex: none
// where the segment after it goes on along the same axis in the same
// direction (that one draws the shared row), else half a pixel.
double endCap(const QPointF* points, const QPointF& from, const Group& to, const Group* next)
{
    if (!next || joins(to, *next))
        return 0.5;
    const QPointF& q = points[to.first];
    const QPointF& r = points[next->first];
    const bool steep = isSteep(from, q);
    if (isSteep(q, r) != steep)
        return 0.5;
    const double along = steep ? (q.y() - from.y()) * (r.y() - q.y()) : (q.x() - from.x()) * (r.x() - q.x());
    return along > 0 ? 0.0 : 0.5;
}

// A polyline as the spans of its columns of several vertices and the
// segments between the rest, in x order, inside the box (device pixels,
// widened by a pixel so that the coverage along its edges is kept).
void layOut(const QPointF* points, qsizetype count, const QRectF& box, std::vector<Span>& spans,
            std::vector<Segment>& segments)
{
    Group current = groupAt(points, count, 0);
    Group previous;
    bool hasPrevious = false;
    for (;;) {
        const bool hasNext = current.end < count;
        const Group next = hasNext ? groupAt(points, count, current.end) : Group{};
        double low = points[current.first].y();
        double high = low;
        for (qsizetype i = current.first + 1; i < current.end; ++i) {
            low = std::min(low, points[i].y());
            high = std::max(high, points[i].y());
        }
        if (hasPrevious) {
            const QPointF& from = points[previous.end - 1];
            if (joins(previous, current)) {
                low = std::min(low, from.y());
                high = std::max(high, from.y());
            } else {
                const double capStart = previous.several() ? -0.5 : previous.first == 0 ? 0.5 : 0.0;
                const double capEnd =
                    current.several() ? -0.5 : endCap(points, from, current, hasNext ? &next : nullptr);
                Segment s;
                if (setUp(from, points[current.first], capStart, capEnd, box, s))
                    segments.push_back(s);
            }
        }
        if (current.several() && current.column >= box.left() && current.column <= box.right())
            spans.push_back({int(current.column), fixed8(low - 0.5), fixed8(high + 0.5)});
        if (!hasNext)
            return;
        previous = current;
        hasPrevious = true;
        current = next;
    }
}

// A strip row is 128 bytes: eight vector moves instead of a call.
inline void copyRow(void* to, const void* from, int pixels)
{
    if (pixels % 4 == 0) {
        const auto* in = static_cast<const __m128i*>(from);
        auto* out = static_cast<__m128i*>(to);
        for (int i = 0; i < pixels / 4; ++i)
            _mm_storeu_si128(out + i, _mm_loadu_si128(in + i));
        return;
    }
    std::memcpy(to, from, std::size_t(pixels) * 4);
}

} // namespace

bool WaveLineRaster::gridLine(const QSize& size, const QPointF& from, const QPointF& to, const QColor& color,
                              int on, int off, GridLine& line)
{
    // Pixel centres: a horizontal line lies on y + 0.5, a vertical one on x + 0.5.
    line.horizontal = from.y() == to.y();
    const double fixed = line.horizontal ? from.y() : from.x();
    if (!(fixed >= 0) || fixed >= (line.horizontal ? size.height() : size.width()))
        return false;
    line.along = int(std::floor(fixed));
    const double a = line.horizontal ? std::min(from.x(), to.x()) : std::min(from.y(), to.y());
    const double b = line.horizontal ? std::max(from.x(), to.x()) : std::max(from.y(), to.y());
    const int extent = line.horizontal ? size.width() : size.height();
    line.start = int(std::lround(std::clamp(a, -1e9, 1e9)));
    line.first = std::max(line.start, 0);
    line.last = std::min(int(std::lround(std::clamp(b, -1e9, 1e9))), extent - 1);
    line.on = std::max(0, on);
    line.off = std::max(0, off);
    line.color = color;
    return line.first <= line.last;
}

namespace {

// The part of a grid line inside [x0, x1) x [y0, y1) of a target.
void drawGrid(const Target& t, const WaveLineRaster::GridLine& line)
{
    const bool horizontal = line.horizontal;
    if (horizontal ? (line.along < t.y0 || line.along >= t.y1) : (line.along < t.x0 || line.along >= t.x1))
        return;
    const int first = std::max(line.first, horizontal ? t.x0 : t.y0);
    const int last = std::min(line.last, (horizontal ? t.x1 : t.y1) - 1);
    const int period = std::max(1, line.on + line.off);
    int phase = (first - line.start) % period;
    for (int i = first; i <= last; ++i) {
        if (phase < line.on)
            blend(horizontal ? t.row(line.along) + (i - t.xBase) : t.row(i) + (line.along - t.xBase), t, 256);
        if (++phase == period)
            phase = 0;
    }
}

} // namespace

void WaveLineRaster::drawGridLine(QImage& image, const GridLine& line)
{
    Target t = target(line.color, 1.0);
    t.base = reinterpret_cast<quint32*>(image.bits());
    t.words = image.bytesPerLine() / 4;
    t.x1 = image.width();
    t.y1 = image.height();
    drawGrid(t, line);
}

void WaveLineRaster::drawPolyline(QImage& image, const QRect& clip, const QPointF* points, qsizetype count,
                                  const QColor& color, double strength)
{
    const Polyline line{points, count, color, strength};
    drawPolylines(image, clip, &line, 1);
}

namespace {

// Where one curve's spans and segments lie in the lists, and how far the
// strips have gone through them.
struct Pieces {
    std::size_t span = 0;          // the first not yet behind the strips
    std::size_t spanEnd = 0;
    std::size_t segment = 0;
    std::size_t segmentEnd = 0;
    std::size_t spanStop = 0;      // the current strip's ends
    std::size_t segmentStop = 0;
};

// Moves a curve's pieces on to the strip of columns x0..x1-1 and widens
// top..bottom to the rows they reach.
void toStrip(Pieces& c, const std::vector<Span>& spans, const std::vector<Segment>& segments, int x0, int x1,
             int& top, int& bottom)
{
    while (c.span < c.spanEnd && spans[c.span].x < x0)
        ++c.span;
    for (c.spanStop = c.span; c.spanStop < c.spanEnd && spans[c.spanStop].x < x1; ++c.spanStop) {
        top = std::min(top, spans[c.spanStop].top >> 8);
        bottom = std::max(bottom, (spans[c.spanStop].bottom - 1) >> 8);
    }
    // A segment's pixel pairs reach a pixel beyond its ends.
    while (c.segment < c.segmentEnd && segments[c.segment].right < x0 - 1.0)
        ++c.segment;
    for (c.segmentStop = c.segment; c.segmentStop < c.segmentEnd && segments[c.segmentStop].left <= x1 + 1.0;
         ++c.segmentStop) {
        top = std::min(top, int(std::floor(segments[c.segmentStop].top)) - 2);
        bottom = std::max(bottom, int(std::ceil(segments[c.segmentStop].bottom)) + 2);
    }
}

// A target drawing into the strip buffer: columns x0..x1-1, rows top..bottom.
Target inStrip(Target t, quint32* buffer, int words, int x0, int x1, int top, int bottom)
{
    t.base = buffer;
    t.words = words;
    t.xBase = x0;
    t.yBase = top;
    t.x0 = x0;
    t.x1 = x1;
    t.y0 = top;
    t.y1 = bottom + 1;
    return t;
}

} // namespace

struct WaveLineRaster::Scratch::Data {
    std::vector<quint32> buffer;
    std::vector<Target> grid;
    std::vector<Target> targets;
    std::vector<PairAlpha> alphas;
    std::vector<Span> spans;
    std::vector<Segment> segments;
    std::vector<Pieces> pieces;
};

WaveLineRaster::Scratch::Scratch()
    : data(std::make_unique<Data>())
{
}

WaveLineRaster::Scratch::~Scratch() = default;

void WaveLineRaster::drawPolylines(QImage& image, const QRect& clip, const Polyline* lines, qsizetype count,
                                   const Background* background, Scratch* scratch)
{
    const QRect box = clip.intersected(image.rect());
    if (box.isEmpty() || (count <= 0 && !background))
        return;
    std::optional<Scratch> own;
    if (!scratch)
        scratch = &own.emplace();
    Scratch::Data& d = *scratch->data;
    d.grid.clear();
    if (background) {
        for (const GridLine& line : background->grid)
            d.grid.push_back(target(line.color, 1.0));
    }
    const quint32 fill = background ? 0xff000000u | background->fill.rgb() : 0;
    // Columns are walked down their rows. In the image each row is a new
    // cache line and most are a new page; so the columns are drawn a narrow
    // strip at a time in a compact copy (32 columns of 1080 rows: 135 KB)
    // that stays in the core's cache while every curve is drawn over it.
    constexpr int Strip = 32;
    d.buffer.resize(std::size_t(Strip) * std::size_t(box.height()));
    const std::size_t curves = std::size_t(std::max<qsizetype>(count, 0));
    d.targets.clear();
    d.alphas.resize(curves * 256);
    d.spans.clear();
    d.segments.clear();
    d.pieces.assign(curves, Pieces{});
    // Each segment is clipped and set up once, however many strips it reaches.
    const QRectF reach(QPointF(box.left() - 1.0, box.top() - 1.0), QPointF(box.right() + 2.0, box.bottom() + 2.0));
    for (std::size_t k = 0; k < curves; ++k) {
        Target t = target(lines[k].color, lines[k].strength);
        PairAlpha* table = &d.alphas[k * 256];
        for (int f = 0; f < 256; ++f)
            table[f].lanes = _mm_unpacklo_epi64(_mm_set1_epi16(short(((256 - f) * t.alpha) >> 8)),
                                                _mm_set1_epi16(short((f * t.alpha) >> 8)));
        t.pairAlpha = table;
        d.targets.push_back(t);
        Pieces& pieces = d.pieces[k];
        pieces.span = d.spans.size();
        pieces.segment = d.segments.size();
        if (lines[k].count >= 2 && t.alpha > 0)
            layOut(lines[k].points, lines[k].count, reach, d.spans, d.segments);
        pieces.spanEnd = d.spans.size();
        pieces.segmentEnd = d.segments.size();
    }
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    quint32* buffer = d.buffer.data();
    // Strips start on multiples of the strip width, so each copies whole
    // cache lines of the image.
    for (int x0 = box.left(); x0 <= box.right(); x0 = (x0 / Strip + 1) * Strip) {
        const int x1 = std::min((x0 / Strip + 1) * Strip, box.right() + 1);
        int top = std::numeric_limits<int>::max();
        int bottom = std::numeric_limits<int>::min();
        for (Pieces& c : d.pieces)
            toStrip(c, d.spans, d.segments, x0, x1, top, bottom);
        const int width = x1 - x0;
        int bandTop = box.top();
        int bandBottom = box.bottom();
        if (background) {
            // The whole strip is painted here: the background, then the grid.
            std::fill(d.buffer.begin(), d.buffer.end(), fill);
            for (std::size_t g = 0; g < d.grid.size(); ++g)
                drawGrid(inStrip(d.grid[g], buffer, Strip, x0, x1, bandTop, bandBottom), background->grid[g]);
        } else {
            bandTop = std::max(box.top(), top);
            bandBottom = std::min(box.bottom(), bottom);
            if (bandTop > bandBottom)
                continue;
            for (int y = bandTop; y <= bandBottom; ++y)
                copyRow(&buffer[std::size_t(y - bandTop) * Strip], bits + stride * y + qsizetype(x0) * 4, width);
        }
        for (std::size_t k = 0; k < curves; ++k) {
            const Pieces& c = d.pieces[k];
            if (c.span == c.spanStop && c.segment == c.segmentStop)
                continue;
            const Target t = inStrip(d.targets[k], buffer, Strip, x0, x1, bandTop, bandBottom);
            for (std::size_t i = c.span; i < c.spanStop; ++i)
                drawSpan(t, d.spans[i]);
            for (std::size_t i = c.segment; i < c.segmentStop; ++i) {
                if (d.segments[i].steep)
                    drawSteep(t, d.segments[i]);
                else
                    drawFlat(t, d.segments[i]);
            }
        }
        for (int y = bandTop; y <= bandBottom; ++y)
            copyRow(bits + stride * y + qsizetype(x0) * 4, &buffer[std::size_t(y - bandTop) * Strip], width);
    }
}

} // namespace vn
