#pragma once

#include "vavadiza/VavadizaFile.h"

#include <QString>

#include <functional>

class QLabel;

// Shows title and artist of an audition file as if typed: one more character on each
// label per step, the step time chosen by the texts' lengths.
namespace VavadizaReveal {

// Step time in milliseconds for texts of these lengths (UTF-16 units): 230 when neither
// has more than 10, 130 when either has 16 or more, else 180.
int RevealDelay(qsizetype titleLength, qsizetype artistLength);

// A text output of the reveal: reading what it shows now and replacing it.
struct RevealTarget {
    std::function<QString()> text;
    std::function<void(const QString&)> setText;
};

// A target on a label. Should the label be destroyed while events are processed during
// the reveal, the target reads as empty and ignores writes.
RevealTarget LabelTarget(QLabel* label);

// What a step waits with. Defaults: QCoreApplication::processEvents and a thread sleep.
struct RevealHooks {
    std::function<void()> processEvents;
    std::function<void(int milliseconds)> sleep;
};
RevealHooks DefaultHooks();

// Reveals `title` on `titleTarget` and `artist` on `artistTarget`. Each step adds one
// character to every target that shows fewer characters than its text, then processes
// pending events and sleeps `delayMs`. The reveal ends after the step in which both
// targets are complete, and after at most max(title length, artist length, 1) steps even
// if something else changes a target meanwhile. Returns the number of steps taken.
int Reveal(const QString& title, const QString& artist, const RevealTarget& titleTarget,
           const RevealTarget& artistTarget, int delayMs, const RevealHooks& hooks = DefaultHooks());

// The main window's reading of an audition file: empties the four fields and processes
// pending events, reads the file into `fields`, empties both targets and reveals title and
// artist with RevealDelay. Errors of the reader are raised; the fields are then left empty
// and the targets untouched.
void ReadVavadizaFile(const QString& path, VavadizaFile& fields, const RevealTarget& songTitle,
                      const RevealTarget& artistName, const RevealHooks& hooks = DefaultHooks());
void ReadVavadizaFile(const QString& path, VavadizaFile& fields, QLabel* songTitle, QLabel* artistName,
                      const RevealHooks& hooks = DefaultHooks());

}  // namespace VavadizaReveal
