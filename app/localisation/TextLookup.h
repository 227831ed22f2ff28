// How a decision that produces texts for the user gets them translated.
#pragma once

#include <QString>

#include <functional>

// A Dutch source text in, the text to show out.
using TextLookup = std::function<QString(const QString &)>;
