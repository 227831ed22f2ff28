/*
 * Defines the logging categories the header declares, each silent below info until a logging rule
 * lowers its threshold.
 */
#include "core/Logging.h"

namespace velkora {

Q_LOGGING_CATEGORY(lcApp, "velkora.app", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSupervision, "velkora.supervision", QtInfoMsg)
Q_LOGGING_CATEGORY(lcNetwork, "velkora.network", QtInfoMsg)
Q_LOGGING_CATEGORY(lcInternet, "velkora.internet", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLocalisation, "velkora.localisation", QtInfoMsg)

} // namespace velkora
