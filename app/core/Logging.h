// The program's logging categories. Nothing secret goes into a message: no key, no token, no
// full admin address. QT_LOGGING_RULES="velkora.*.debug=true" shows more.
#pragma once

#include <QLoggingCategory>

namespace velkora {

Q_DECLARE_LOGGING_CATEGORY(lcApp)
Q_DECLARE_LOGGING_CATEGORY(lcSupervision)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcInternet)
Q_DECLARE_LOGGING_CATEGORY(lcLocalisation)

} // namespace velkora
