/*
 * Turns the program's arguments into a single request, works out whether an X11 display must be
 * tried before Qt starts, and builds the texts for the outcomes. read() goes first;
 * displayToCheck() takes its result and lets the command line override the environment. The caller
 * reads twice: once with Qt's options still present, and again on what the application object left
 * over. Nothing here prints or opens a display; the functions hand back values, and the caller
 * acts on them.
 */
#include "core/CommandLine.h"

#include <QSet>

namespace velkora {

namespace CommandLine {

namespace {

// The whole argument must match: "-help" with one dash is no request for help and ends as unknown.
bool isHelp(const QString &argument)
{
    return argument == QLatin1String("-h") || argument == QLatin1String("--help");
}

bool isHidden(const QString &argument)
{
    return argument == QLatin1String("--hidden");
}

bool isVersion(const QString &argument)
{
    return argument == QLatin1String("-v") || argument == QLatin1String("--version");
}

// Qt's own options as Qt 6 takes them off the command line (QGuiApplication, QApplication and
// the X11 platform), with one dash or two. Each of these takes the next argument as its value.
const QSet<QString> &qtOptionsWithValue()
{
    // Built once, on the first call. The names carry no dashes because optionName() takes them off
    // before the lookup.
    static const QSet<QString> options{
        QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
        QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowtitle"),
        QStringLiteral("qwindowicon"),     QStringLiteral("session"),
        QStringLiteral("style"),           QStringLiteral("stylesheet"),
        QStringLiteral("display"),         QStringLiteral("name"),
        QStringLiteral("visual"),          QStringLiteral("geometry"),
        QStringLiteral("title"),           QStringLiteral("icon"),
    };
    return options;
}

const QSet<QString> &qtFlags()
{
    static const QSet<QString> flags{
        QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("testability"),
        QStringLiteral("nograb"),  QStringLiteral("dograb"),      QStringLiteral("qdevel"),
    };
    return flags;
}

// The option's name without its dashes, or nothing for an argument that is no option.
QString optionName(const QString &argument)
{
    // Two dashes are tested first: "--style" also starts with one dash, and would otherwise become
    // "-style" and match nothing.
    if (argument.startsWith(QLatin1String("--")))
        return argument.mid(2);
    if (argument.startsWith(QLatin1Char('-')))
        return argument.mid(1);
    return {};
}

bool isQtValueForm(const QString &name)
{
    // Only these names are accepted with "=" and a value in one argument. "-style=fusion" passes,
    // but "-platform=xcb" matches none of the tables and is reported as unknown.
    for (const char *prefix : {"style=", "stylesheet=", "qmljsdebugger="}) {
        if (name.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// One line, whatever the text holds.
QString oneLine(QString text)
{
    // Works on its own copy and swaps each control character for one "?", so "a\nb" becomes "a?b"
    // and cannot break the message over two lines.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return text;
}

} // namespace

Reading read(const QStringList &arguments, QtOptions qtOptions)
{
    Reading reading;
    bool help = false;
    bool version = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (isHelp(argument)) {
            help = true;
            continue;
        }
        if (isVersion(argument)) {
            version = true;
            continue;
        }
        if (isHidden(argument)) {
            reading.hidden = true;
            continue;
        }
        // With Taken this block is skipped, so an option such as "-display" that Qt left behind
        // falls through to unknown.
        if (qtOptions == QtOptions::Present) {
            const QString name = optionName(argument);
            if (qtFlags().contains(name) || isQtValueForm(name))
                continue;
            // Qt leaves an option without its value on the command line: so does this.
            if (qtOptionsWithValue().contains(name) && i + 1 < arguments.size()) {
                // Moving the index on keeps the value from being read as an argument: "--platform
                // --help" sets the platform to "--help" and asks for no help. When an option is
                // repeated, the last value stays.
                const QString &value = arguments.at(++i);
                if (name == QLatin1String("platform"))
                    reading.platform = value;
                else if (name == QLatin1String("display"))
                    reading.display = value;
                continue;
            }
        }
        // Tests for null, not for empty: an empty argument that is not null counts as unknown too,
        // and a later one does not replace it unless the first was null.
        if (reading.unknown.isNull())
            reading.unknown = argument;
    }
    if (help)
        reading.request = Request::Help;
    else if (version)
        reading.request = Request::Version;
    else if (!reading.unknown.isNull())
        reading.request = Request::Unknown;
    // "foo --help" has recorded "foo" by now; clearing it keeps `unknown` filled for
    // Request::Unknown alone.
    if (reading.request != Request::Unknown)
        reading.unknown.clear();
    return reading;
}

Display displayToCheck(const Reading &reading, const DisplayEnvironment &environment)
{
    const QString platform =
        reading.platform.isEmpty() ? environment.qpaPlatform : reading.platform;
    const QString display = reading.display.isEmpty() ? environment.display : reading.display;
    if (!platform.isEmpty()) {
        // "xcb" or "xcb:options"; a list ("xcb;offscreen") lets Qt fall back, so Qt decides.
        const QStringList tried = platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // The part before the first colon decides, so "xcb:options" gives OpenX11 even with an
        // empty display name, which stands for the default display. "wayland" or "xcb;offscreen"
        // gives None.
        if (tried.size() == 1 &&
            tried.first().section(QLatin1Char(':'), 0, 0).trimmed() == QLatin1String("xcb"))
            return {DisplayCheck::OpenX11, display};
        return {};
    }
    // Reached only when no platform was named. A Wayland display settles it even if an X11 display
    // is set as well; Missing needs both to be empty.
    if (!environment.waylandDisplay.isEmpty())
        return {};
    if (display.isEmpty())
        return {DisplayCheck::Missing, {}};
    return {DisplayCheck::OpenX11, display};
}

QString helpText(const TextLookup &L)
{
    // Each description starts after 17 characters, so a new option must be padded to that width.
    // The three texts go into one arg() call, which leaves a "%1" inside a translation alone.
    const QString options =
        QStringLiteral("      --hidden   %1\n  -h, --help     %2\n  -v, --version  %3\n")
            .arg(L(QStringLiteral("Start in het systeemvak zonder het venster te tonen, zoals bij "
                                  "het inloggen; zonder systeemvak opent het venster.")),
                 L(QStringLiteral("Toont deze hulp en stopt.")),
                 L(QStringLiteral("Toont de versie en stopt.")));
    return L(QStringLiteral("Gebruik: velkora [--hidden | --help | --version]")) +
           QLatin1Char('\n') + QLatin1Char('\n') +
           L(QStringLiteral("Velkora start, stopt en bewaakt de lokale Velkora-server.")) +
           QLatin1Char('\n') +
           L(QStringLiteral("Zonder opties opent Velkora zijn venster; draait Velkora al, dan "
                            "komt dat venster naar voren.")) +
           QLatin1String("\n\n") + options;
}

QString versionText()
{
    // The pieces are joined at compile time, so VELKORA_VERSION must expand to a string literal.
    return QStringLiteral("Velkora " VELKORA_VERSION "\n");
}

QString unknownText(const TextLookup &L, const QString &argument)
{
    // The lookup gets the fixed text with its "%1", and the argument is filled in afterwards; a
    // translation must therefore keep the "%1".
    return L(QStringLiteral("Onbekende optie: %1 (zie velkora --help)")).arg(oneLine(argument)) +
           QLatin1Char('\n');
}

QString noDisplayText(const TextLookup &L)
{
    return L(QStringLiteral("Velkora kon geen scherm openen. Velkora heeft een bureaubladsessie "
                            "nodig.")) +
           QLatin1Char('\n');
}

QString displayNotOpenedText(const TextLookup &L, const QString &display)
{
    // The name comes from the command line or the environment, so it goes through oneLine() before
    // it is shown.
    return L(QStringLiteral("Velkora kon het scherm “%1” niet openen. Velkora heeft een "
                            "bureaubladsessie nodig."))
               .arg(oneLine(display)) +
           QLatin1Char('\n');
}

} // namespace CommandLine

} // namespace velkora
