/*
 * Checks how one language is chosen from the user's preferred languages, and that switching
 * translations moves texts between the built-in English and the Japanese source.
 */
#include "platform/Translations.h"

#include <gtest/gtest.h>

namespace {

TEST(TranslationsTest, LanguageForTheUsersLanguages)
{
    const struct {
        QStringList uiLanguages;
        const char* language;
    } rows[] = {
        {{"C"}, "ja"},
        {{}, "ja"},
        {{"ja-JP", "ja-Jpan-JP", "ja"}, "ja"},
        {{"en-US", "en-Latn-US", "en"}, "en"},
        {{"en-GB"}, "en"},
        {{"de-DE", "de"}, "en"},        // no German: English rather than Japanese
        {{"fr-FR", "ja", "en"}, "ja"},  // the first that the programs speak
        {{"ja", "en-US"}, "ja"},
        {{"pt-BR", "en-US", "ja"}, "en"},
    };
    // As the rows show, the first entry the programs speak wins ("pt-BR, en-US, ja" gives en); a
    // list with neither gives English for a real language such as German, but Japanese for "C" or
    // an empty list.
    for (const auto& row : rows)
        EXPECT_EQ(Translations::LanguageFor(row.uiLanguages), QLatin1String(row.language))
            << qPrintable(row.uiLanguages.join(','));
}

// The English texts are built into the programs; Japanese is the source, shown unchanged.
TEST(TranslationsTest, EnglishIsBuiltInAndJapaneseIsTheSource)
{
    const char* context = "DownloadVavadizaData";
    const char* source = "試聴データのダウンロードでエラーが発生しました。";
    ASSERT_TRUE(Translations::Use(QStringLiteral("en")));
    EXPECT_EQ(QCoreApplication::translate(context, source),
              QStringLiteral("An error occurred while downloading the audition data."));
    // An unknown language fails, and afterwards the source text comes back untranslated.
    EXPECT_FALSE(Translations::Use(QStringLiteral("xx")));
    EXPECT_EQ(QCoreApplication::translate(context, source), QString::fromUtf8(source));
    ASSERT_TRUE(Translations::Use(QStringLiteral("en")));
    ASSERT_TRUE(Translations::Use(QStringLiteral("ja")));
    EXPECT_EQ(QCoreApplication::translate(context, source), QString::fromUtf8(source));
}

}  // namespace
