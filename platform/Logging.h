#pragma once

#include <QLoggingCategory>

// The one route for the programs' diagnostics: a logging category per area, written with
// qCWarning / qCDebug. Warnings show on standard error as "<category>: <text>"; debug output
// is off unless QT_LOGGING_RULES turns it on (e.g. QT_LOGGING_RULES="lumo.net.debug=true").
// What the user must read goes through the message box (ShowMessageBox), not here.
Q_DECLARE_LOGGING_CATEGORY(lcApp)       // "lumo.app": start-up and the instance rules
Q_DECLARE_LOGGING_CATEGORY(lcNet)       // "lumo.net": downloads, the proxy
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // "lumo.settings": the settings store
Q_DECLARE_LOGGING_CATEGORY(lcSynth)     // "lumo.synth": the embedded synthesizer's own messages
// "lumo.smf.debugoutput": the timing thread's debugger output, two lines per performed event
// (debug level, so off unless QT_LOGGING_RULES="lumo.smf.debugoutput.debug=true")
Q_DECLARE_LOGGING_CATEGORY(lcPlaybackTrace)
