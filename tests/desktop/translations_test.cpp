// The translation files know every user-visible text of the sources and give each its
// translation: lupdate, run as `update_translations` runs it but on a copy, changes nothing.

#include "common/TestEnv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Reads a text file into its non-empty lines; a missing file gives an empty list, which the
// assertions below catch.
QStringList lines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Whole file as bytes, or empty when it cannot be opened.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(TranslationsTest, EveryTextHasItsTranslation)
{
    // The first line names the lupdate program and the rest are its arguments; the -ts target is
    // appended per file.
    QStringList command = lines(QStringLiteral(LUMO_BUILD_DIR "/translations/lupdate-command.txt"));
    const QStringList tsFiles = lines(QStringLiteral(LUMO_BUILD_DIR "/translations/translation-files.txt"));
    ASSERT_GE(command.size(), 2);
    ASSERT_FALSE(tsFiles.isEmpty());
    const QString program = command.takeFirst();
    const QDir copies(TestEnv::makeDir(QStringLiteral("ts")));
    for (const QString& ts : tsFiles) {
        SCOPED_TRACE(qPrintable(ts));
        const QByteArray original = contents(ts);
        ASSERT_FALSE(original.isEmpty());
        EXPECT_FALSE(original.contains("type=\"unfinished\"")) << "a text without its translation";
        EXPECT_FALSE(original.contains("type=\"vanished\"") || original.contains("type=\"obsolete\""));

        // lupdate rewrites a copy, so the source tree's .ts files stay untouched; byte equality
        // afterwards means it found nothing to add, drop or mark.
        const QString copy = copies.filePath(QFileInfo(ts).fileName());
        ASSERT_TRUE(QFile::copy(ts, copy));
        QProcess lupdate;
        lupdate.start(program, command + QStringList{QStringLiteral("-ts"), copy});
        ASSERT_TRUE(lupdate.waitForFinished(120000));
        ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();
        EXPECT_TRUE(contents(copy) == original)
            << "texts were added or removed in the sources: build the target update_translations and "
               "translate what it adds";
    }
}

}  // namespace
