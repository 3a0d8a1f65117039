/*
 * Defines each category declared in Logging.h; QtWarningMsg shows warnings and above by default
 * and leaves debug output off.
 */
#include "Logging.h"

Q_LOGGING_CATEGORY(lcApp, "lumo.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNet, "lumo.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "lumo.settings", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSynth, "lumo.synth", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPlaybackTrace, "lumo.smf.debugoutput", QtWarningMsg)
