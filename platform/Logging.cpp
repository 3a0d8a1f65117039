#include "Logging.h"

Q_LOGGING_CATEGORY(lcApp, "lumo.app", QtWarningMsg)
Q_LOGGING_CATEGORY(lcNet, "lumo.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSettings, "lumo.settings", QtWarningMsg)
