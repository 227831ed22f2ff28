// What the program's command line asks for, and the texts it prints.
#pragma once

#include "localisation/TextLookup.h"

#include <QString>
#include <QStringList>

namespace CommandLine {

enum class Request { Run, Help, Version, Unknown };

struct Reading
{
    Request request = Request::Run;
    QString unknown; // the first argument that is not ours, for Request::Unknown
};

// `arguments` without the program's name. Help wins over version, and both over an argument
// that is not ours, so "--help" always helps. Once QApplication has taken Qt's own options
// (-platform, -style, -session …) off, whatever is left that is not ours is unknown.
Reading read(const QStringList &arguments);

// Each ends in a line feed; `L` translates the texts (the version line has none).
QString helpText(const TextLookup &L);
QString versionText();
QString unknownText(const TextLookup &L, const QString &argument);

} // namespace CommandLine
