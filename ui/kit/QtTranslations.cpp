#include "ui/kit/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace vn {

namespace {

bool loadCatalogue(QTranslator& translator, const QString& name)
{
    const QString file = name + QStringLiteral("_zh_CN.qm");
    return translator.load(QStringLiteral(":/translations/") + file)
        || translator.load(file, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

} // namespace

bool installQtTranslations()
{
    static bool installed = false;
    static bool base = false;
    auto* application = QCoreApplication::instance();
    if (installed || !application)
        return base;
    installed = true;
    for (const char* name : {"qtbase", "qtserialport"}) {
        // Children of the application: they live exactly as long as it does.
        auto* translator = new QTranslator(application);
        if (!loadCatalogue(*translator, QString::fromLatin1(name))) {
            delete translator;
            continue;
        }
        QCoreApplication::installTranslator(translator);
        base = base || qstrcmp(name, "qtbase") == 0;
    }
    return base;
}

} // namespace vn
