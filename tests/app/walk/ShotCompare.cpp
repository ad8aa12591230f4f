// Compares two folders of pictures pixel by pixel, as scripts/screenshots
// --compare does: for each picture in both, its size and the number of
// pixels that differ, leaving out the pixels in which two runs of one build
// already differ (each --same names a further folder of the same build as the
// first, whose differences from it are left out). With --marks DIR it writes,
// for each picture that differs, the newer one dimmed with the differing
// pixels in red. Exit 0 when every picture is equal outside what moves, 1 when
// one differs or is missing, 2 on a bad command line.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QTextStream>

#include <vector>

namespace {

QImage load(const QString& path)
{
    QImage image(path);
    return image.isNull() ? image : image.convertToFormat(QImage::Format_ARGB32);
}

// The pixels in which another run of the same build differs from the first.
void addMoving(std::vector<bool>& moving, const QImage& first, const QImage& other)
{
    if (other.size() != first.size())
        return;
    for (int y = 0; y < first.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(other.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            if (a[x] != b[x])
                moving[std::size_t(y) * first.width() + x] = true;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Compares two folders of pictures pixel by pixel."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("before"), QStringLiteral("The pictures of the older build."));
    parser.addPositionalArgument(QStringLiteral("after"), QStringLiteral("The pictures of the newer build."));
    const QCommandLineOption same(QStringLiteral("same"),
                                  QStringLiteral("Another run of the older build; what differs from it moves."),
                                  QStringLiteral("dir"));
    const QCommandLineOption marks(QStringLiteral("marks"), QStringLiteral("Where to write the marked pictures."),
                                   QStringLiteral("dir"));
    parser.addOptions({same, marks});
    parser.process(app);
    const QStringList folders = parser.positionalArguments();
    if (folders.size() != 2) {
        QTextStream(stderr) << "shot-compare: two folders, before and after\n";
        return 2;
    }
    const QDir before(folders[0]);
    const QDir after(folders[1]);
    const QStringList names = before.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    const QStringList others = after.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    QTextStream out(stdout);
    int status = 0;
    for (const QString& name : others) {
        if (!names.contains(name)) {
            out << name << ": only after\n";
            status = 1;
        }
    }
    for (const QString& name : names) {
        const QImage old = load(before.filePath(name));
        const QImage now = load(after.filePath(name));
        if (now.isNull()) {
            out << name << ": only before\n";
            status = 1;
            continue;
        }
        if (old.size() != now.size()) {
            out << name << ": size " << old.width() << 'x' << old.height() << " before, " << now.width() << 'x'
                << now.height() << " after\n";
            status = 1;
            continue;
        }
        std::vector<bool> moving(std::size_t(old.width()) * old.height(), false);
        for (const QString& run : parser.values(same))
            addMoving(moving, old, load(QDir(run).filePath(name)));
        qint64 differing = 0;
        qint64 masked = 0;
        QRect where;
        QImage marked;
        if (parser.isSet(marks))
            marked = now.copy();
        for (int y = 0; y < old.height(); ++y) {
            const auto* a = reinterpret_cast<const QRgb*>(old.constScanLine(y));
            const auto* b = reinterpret_cast<const QRgb*>(now.constScanLine(y));
            auto* m = marked.isNull() ? nullptr : reinterpret_cast<QRgb*>(marked.scanLine(y));
            for (int x = 0; x < old.width(); ++x) {
                const bool moves = moving[std::size_t(y) * old.width() + x];
                masked += moves;
                const bool differs = a[x] != b[x] && !moves;
                differing += differs;
                if (differs)
                    where |= QRect(x, y, 1, 1);
                if (m) {
                    const int grey = qGray(b[x]);
                    m[x] = differs ? qRgb(255, 0, 0) : moves ? qRgb(grey / 2, grey / 2, 255) : qRgb(grey, grey, grey);
                }
            }
        }
        out << name << ": " << old.width() << 'x' << old.height() << ", " << differing << " differ";
        if (differing)
            out << " within " << where.width() << 'x' << where.height() << '+' << where.x() << '+' << where.y();
        if (masked)
            out << " (" << masked << " move)";
        out << '\n';
        if (differing) {
            status = 1;
            if (!marked.isNull()) {
                QDir().mkpath(parser.value(marks));
                marked.save(QDir(parser.value(marks)).filePath(name));
            }
        }
    }
    return status;
}
