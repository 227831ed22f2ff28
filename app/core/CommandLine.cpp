#include "CommandLine.h"

namespace CommandLine {

namespace {

bool isHelp(const QString &argument)
{
    return argument == QLatin1String("-h") || argument == QLatin1String("--help");
}

bool isVersion(const QString &argument)
{
    return argument == QLatin1String("-v") || argument == QLatin1String("--version");
}

} // namespace

Reading read(const QStringList &arguments)
{
    Reading reading;
    bool help = false;
    bool version = false;
    for (const QString &argument : arguments) {
        if (isHelp(argument))
            help = true;
        else if (isVersion(argument))
            version = true;
        else if (reading.unknown.isNull())
            reading.unknown = argument;
    }
    if (help)
        reading.request = Request::Help;
    else if (version)
        reading.request = Request::Version;
    else if (!reading.unknown.isNull())
        reading.request = Request::Unknown;
    if (reading.request != Request::Unknown)
        reading.unknown.clear();
    return reading;
}

QString helpText(const TextLookup &L)
{
    const QString options = QStringLiteral("  -h, --help     %1\n  -v, --version  %2\n")
                                .arg(L(QStringLiteral("Toont deze hulp en stopt.")),
                                     L(QStringLiteral("Toont de versie en stopt.")));
    return L(QStringLiteral("Gebruik: Velkora [--help | --version]")) + QLatin1Char('\n') +
           QLatin1Char('\n') +
           L(QStringLiteral("Velkora start, stopt en bewaakt de lokale Velkora-server.")) +
           QLatin1Char('\n') +
           L(QStringLiteral("Zonder opties opent Velkora zijn venster; draait Velkora al, dan "
                            "komt dat venster naar voren.")) +
           QLatin1String("\n\n") + options;
}

QString versionText()
{
    return QStringLiteral("Velkora " VELKORA_VERSION "\n");
}

QString unknownText(const TextLookup &L, const QString &argument)
{
    // One line, whatever the argument holds.
    QString shown = argument;
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return L(QStringLiteral("Onbekende optie: %1 (zie Velkora --help)")).arg(shown) +
           QLatin1Char('\n');
}

} // namespace CommandLine
