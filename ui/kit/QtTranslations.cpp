#include "ui/kit/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <utility>

namespace vn {

namespace {

// Qt 6 words the kinds of its file dialog's entries in a context that the
// system's catalogue, made for an earlier Qt, does not have yet.
class FileKinds : public QTranslator {
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (qstrcmp(context, "QAbstractFileIconProvider") != 0)
            return {};
        static const std::pair<const char*, const char*> words[] = {
            {"Folder", "文件夹"},       {"File Folder", "文件夹"}, {"Drive", "驱动器"},
            {"Shortcut", "快捷方式"}, {"Alias", "替身"},         {"Unknown", "未知"},
        };
        for (const auto& [english, chinese] : words) {
            if (qstrcmp(sourceText, english) == 0)
                return QString::fromUtf8(chinese);
        }
        return {};
    }

    bool isEmpty() const override { return false; }
};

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
    // The kinds of files Qt names after the shared MIME database ("JSON 文档")
    // follow the default locale, as do Qt's other locale-dependent words.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QCoreApplication::installTranslator(new FileKinds(application));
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
