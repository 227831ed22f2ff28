// A Dutch source text → the text to show, handed to the texts that are decided from plain values.
#pragma once

#include <QString>

#include <functional>

namespace velkora {

using TextLookup = std::function<QString(const QString &)>;

} // namespace velkora
