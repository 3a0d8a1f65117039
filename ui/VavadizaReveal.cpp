#include "VavadizaReveal.h"

#include "platform/Timing.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>

#include <algorithm>

namespace VavadizaReveal {

int RevealDelay(qsizetype titleLength, qsizetype artistLength)
{
    const qsizetype longer = std::max(titleLength, artistLength);
    if (longer > 15)
        return 130;
    if (longer > 10)
        return 180;
    return 230;
}

RevealTarget LabelTarget(QLabel* label)
{
    // The window may close while events are processed between steps.
    QPointer<QLabel> guarded(label);
    return {
        [guarded] { return guarded ? guarded->text() : QString(); },
        [guarded](const QString& text) {
            if (guarded)
                guarded->setText(text);
        },
    };
}

RevealHooks DefaultHooks()
{
    return {
        [] { QCoreApplication::processEvents(); },
        [](int milliseconds) { Timing::Sleep(uint32_t(milliseconds)); },
    };
}

namespace {

// Shows one more character of `text` if the target shows fewer; true once it shows all.
bool advance(const RevealTarget& target, const QString& text)
{
    const qsizetype shown = target.text().size();
    if (shown < text.size())
        target.setText(text.left(shown + 1));
    return target.text().size() >= text.size();
}

}  // namespace

int Reveal(const QString& title, const QString& artist, const RevealTarget& titleTarget,
           const RevealTarget& artistTarget, int delayMs, const RevealHooks& hooks)
{
    // The step count is bounded by the texts alone: a target that something else keeps
    // changing (or a label that is gone) must not keep the reveal going for ever.
    const qsizetype maxSteps = std::max({title.size(), artist.size(), qsizetype(1)});
    int steps = 0;
    for (;;) {
        const bool titleDone = advance(titleTarget, title);
        const bool artistDone = advance(artistTarget, artist);
        ++steps;
        // Every step, the last one included, ends with events and a sleep.
        if (hooks.processEvents)
            hooks.processEvents();
        if (hooks.sleep)
            hooks.sleep(delayMs);
        if ((titleDone && artistDone) || steps >= maxSteps)
            return steps;
    }
}

void ReadVavadizaFile(const QString& path, VavadizaFile& fields, const RevealTarget& songTitle,
                      const RevealTarget& artistName, const RevealHooks& hooks)
{
    fields = VavadizaFile();
    if (hooks.processEvents)
        hooks.processEvents();
    fields = VavadizaFile::LoadFromFile(path, hooks.processEvents);

    songTitle.setText(QString());
    artistName.setText(QString());
    const int delay = RevealDelay(fields.VavadizaTitle.size(), fields.VavadizaArtist.size());
    Reveal(fields.VavadizaTitle, fields.VavadizaArtist, songTitle, artistName, delay, hooks);
}

void ReadVavadizaFile(const QString& path, VavadizaFile& fields, QLabel* songTitle, QLabel* artistName,
                      const RevealHooks& hooks)
{
    ReadVavadizaFile(path, fields, LabelTarget(songTitle), LabelTarget(artistName), hooks);
}

}  // namespace VavadizaReveal
