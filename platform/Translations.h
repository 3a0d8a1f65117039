#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// The user-visible texts are written in Japanese in the source and shown as they are under
// Japanese and C/POSIX locales; other languages take their texts from the translation files
// in translations/ (Qt Linguist), built into the programs. A new text is wrapped where it is
// written: tr() in a QObject class, QCoreApplication::translate("Context", "...") elsewhere,
// QT_TRANSLATE_NOOP("Context", "...") for a text kept in a constant (shown with Text()).
// Texts that come from outside (a server's message, a file's contents) are never wrapped.
namespace Translations {

// The language the programs speak for the user's languages (QLocale's uiLanguages, most
// wanted first): "ja", the source texts, for Japanese and for the C/POSIX locale; "en" for
// English and for any other language, to whose speakers English is the likelier to be read.
QString LanguageFor(const QStringList& uiLanguages);

// Installs the translation of the user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG) into
// the application, before any text is shown. Returns the language.
QString Install();

// Shows the texts in language from now on: "ja" takes any translation away. False when the
// programs have no translation into language.
bool Use(const QString& language);

// A text marked with QT_TRANSLATE_NOOP(context, ...) and kept in source, in the user's
// language.
inline QString Text(const char* context, const QString& source)
{
    return QCoreApplication::translate(context, source.toUtf8().constData());
}

}  // namespace Translations
