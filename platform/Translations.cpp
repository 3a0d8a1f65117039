/*
 * Picks the interface language from the user's ordered language list and installs the matching
 * translation built into the program. The source texts are Japanese, so "ja" needs no translator.
 */
#include "Translations.h"

#include <QLocale>
#include <QTranslator>

namespace Translations {

QString LanguageFor(const QStringList& uiLanguages)
{
    for (const QString& name : uiLanguages) {
        // Only the primary subtag counts, in lower case: "en-US" and "ja_JP" give "en" and "ja".
        const QString language = name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
        if (language == QLatin1String("ja") || language == QLatin1String("c") || language == QLatin1String("posix"))
            return QStringLiteral("ja");
        if (language == QLatin1String("en"))
            return QStringLiteral("en");
    }
    // No recognised entry: ["de-DE", "fr"] gives "en", and an empty list gives "ja".
    return uiLanguages.isEmpty() ? QStringLiteral("ja") : QStringLiteral("en");
}

QString Install()
{
    const QString language = LanguageFor(QLocale::system().uiLanguages());
    Use(language);
    return language;
}

bool Use(const QString& language)
{
    // Lives as long as the process; the application forgets it when it goes.
    static QTranslator translator;
    // The translator is removed first, so a second Use replaces the translation rather than adding
    // one, and "ja" ends with none installed.
    QCoreApplication::removeTranslator(&translator);
    if (language == QLatin1String("ja"))
        return true;
    if (!translator.load(QStringLiteral(":/i18n/lumoplayer_") + language))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}

}  // namespace Translations
