/*
 * Builds the autostart entry as text and reads one back to see whether it is switched on. Writing
 * goes from the program path through desktopExecArgument(), which quotes and escapes it for the
 * Exec line, into a fixed set of keys. Callers ask autostartPathSupported() first, since
 * autostartEntry() does not check the path itself. Reading looks at two switch-off keys and
 * ignores the rest of the entry. No function here touches the disk.
 */
#include "AutostartEntry.h"

#include <QDir>
#include <algorithm>

namespace velkora {

QString autostartFolder(const QString &xdgConfigHome, const QString &home)
{
    // An empty or relative value falls back to the home folder.
    const QString config = QDir::isAbsolutePath(xdgConfigHome)
                               ? xdgConfigHome
                               : QDir(home).filePath(QStringLiteral(".config"));
    return QDir(config).filePath(QStringLiteral("autostart"));
}

QString desktopExecArgument(const QString &programPath)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = programPath;
    // One reserved character is enough to put the whole argument in quotes; a plain path stays as
    // it is.
    if (std::any_of(programPath.cbegin(), programPath.cend(),
                    [](QChar c) { return reserved.contains(c); })) {
        QString quoted;
        for (const QChar c : programPath) {
            // These four keep a special meaning inside double quotes, so each gets a backslash.
            // This is the first of two layers of escaping.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    // Field codes start with %, and the key's value is itself an escaped string.
    argument.replace(u'%', QStringLiteral("%%"));
    // Backslashes are doubled before the line break and tab are replaced, or the backslashes those
    // add would be doubled too. With both layers, /a$b becomes "/a\$b" in quotes and then "/a\\$b"
    // in the file.
    argument.replace(u'\\', QStringLiteral("\\\\"));
    argument.replace(u'\n', QStringLiteral("\\n"));
    argument.replace(u'\t', QStringLiteral("\\t"));
    return argument;
}

bool autostartPathSupported(const QString &programPath)
{
    return std::none_of(programPath.cbegin(), programPath.cend(),
                        [](QChar c) { return c == u'%' || c.category() == QChar::Other_Control; });
}

QByteArray autostartEntry(const QString &programPath)
{
    QString entry = QStringLiteral("[Desktop Entry]\n"
                                   "Type=Application\n"
                                   "Name=Velkora\n"
                                   "Comment=Velkora Server\n");
    // Started at login it stays in the tray.
    entry +=
        QStringLiteral("Exec=") + desktopExecArgument(programPath) + QStringLiteral(" --hidden\n");
    // TryExec is a plain string value: no quoting and no field codes, only the escapes.
    entry += QStringLiteral("TryExec=") +
             QString(programPath).replace(u'\\', QStringLiteral("\\\\")) + u'\n';
    entry += QStringLiteral("Icon=") + desktopId + u'\n';
    entry += QStringLiteral("Terminal=false\n"
                            "X-GNOME-Autostart-enabled=true\n");
    return entry.toUtf8();
}

bool autostartEntryEnabled(const QByteArray &entry)
{
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (const QByteArray &rawLine : entry.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            // Each header switches the state, so a Hidden key in another group, such as a desktop
            // action, has no effect.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        // Blank lines have no equals sign and drop out here. A comment such as #Hidden=true
        // passes, but its key is "#Hidden" and matches nothing.
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        // The value must be exactly "true" in lower case. Either switch-off key decides at once,
        // whatever follows it.
        if (key == "Hidden" && value == "true")
            return false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false")
            return false;
    }
    // Without a switch-off key the entry is on, provided the main group was there; an empty text
    // is therefore off.
    return sawMainGroup;
}

} // namespace velkora
