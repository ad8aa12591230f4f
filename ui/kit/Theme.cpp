#include "ui/kit/Theme.h"


#include <QDir>
#include <QFontDatabase>
#include <QMap>

#include <mutex>

namespace vn {

namespace {

QColor hex(const char* text)
{
    return QColor(QString::fromLatin1(text));
}

// The interface pixel font ships as resources whose names end in
// "<size>px-monospaced-zh_hans.otf"; what comes before is the font's own name.
QString pixelFontPath(int size)
{
    const QString suffix = QStringLiteral("%1px-monospaced-zh_hans.otf").arg(size);
    const QDir folder(QStringLiteral(":/fonts/"));
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (name.endsWith(suffix)) {
            return folder.filePath(name);
        }
    }
    return QStringLiteral(":/fonts/") + suffix;
}

// The default data family is one this machine has, so that the settings show
// and store the font that is drawn. "Consolas", the Windows fall-back, is
// never installed here.
QString dataFamily()
{
    const QStringList installed = QFontDatabase::families();
    for (const char* name : {"Cascadia Mono", "DejaVu Sans Mono", "WenQuanYi Micro Hei Mono"}) {
        const QString family = QString::fromLatin1(name);
        if (installed.contains(family))
            return family;
    }
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

} // namespace

Theme Theme::make(bool dark)
{
    Theme theme;
    theme.dark = dark;
    if (dark) {
        theme.bg = hex("#1e2b25");
        theme.panel = hex("#24332b");
        theme.side = hex("#2c3c32");
        theme.text = hex("#e1e5ce");
        theme.muted = hex("#a1b29a");
        theme.line = hex("#465b48");
        theme.accent = hex("#edaa50");
        theme.hover = hex("#3b5140");
        theme.green = hex("#9abf80");
        theme.red = hex("#e78b6d");
        theme.amber = hex("#edaa50");
        theme.edge = hex("#71826a");
        theme.rail = hex("#17231d");
        // onaccent stays dark: dark text on the accent in both variants.
    }
    return theme;
}

void Theme::installFontSubstitutions()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The stored family names are the Windows ones; here the Chinese interface
        // text comes from WenQuanYi Micro Hei and data and Latin text from DejaVu.
        const QString cjk = QStringLiteral("WenQuanYi Micro Hei");
        const QString cjkMono = QStringLiteral("WenQuanYi Micro Hei Mono");
        const QString mono = QStringLiteral("DejaVu Sans Mono");
        const QString sans = QStringLiteral("DejaVu Sans");
        QFont::insertSubstitutions(QStringLiteral("Microsoft YaHei UI"), {cjk, sans});
        QFont::insertSubstitutions(QStringLiteral("Cascadia Mono"), {mono, cjkMono, cjk});
        QFont::insertSubstitutions(QStringLiteral("Consolas"), {mono, cjkMono, cjk});
        QFont::insertSubstitutions(QStringLiteral("Segoe UI"), {sans, cjk});
    });
}

QFont Theme::interfaceFont()
{
    installFontSubstitutions();
    QFont font(QStringLiteral("Microsoft YaHei UI"));
    font.setPixelSize(14);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont Theme::defaultDataFont()
{
    installFontSubstitutions();
    const QString family = dataFamily();
    QFont font(family);
    font.setFamilies(dataFamilies(family));
    font.setPointSize(12);
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QStringList Theme::dataFamilies(const QString& family)
{
    // Qt walks the list for the first family it can open. With only the
    // Chinese family behind a missing one, a workspace naming a font this
    // machine lacks would draw its data in a proportional face.
    QStringList families{family};
    const QString standard = dataFamily();
    if (standard.compare(family, Qt::CaseInsensitive) != 0)
        families.append(standard);
    families.append(QStringLiteral("Microsoft YaHei UI"));
    return families;
}

QString Theme::fontFamily(int pixelSize)
{
    static const QMap<int, QString> table = [] {
        QMap<int, QString> families;
        for (const int size : {8, 12}) {
            const int id = QFontDatabase::addApplicationFont(pixelFontPath(size));
            const QStringList found =
                id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            families.insert(size, found.isEmpty() ? QStringLiteral("Consolas") : found.first());
        }
        return families;
    }();
    return table.value(pixelSize);
}

} // namespace vn
