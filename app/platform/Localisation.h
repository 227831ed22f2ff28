// The process-wide language and translation table behind L().
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Localisation {

// Where the language rule and the table come from. The defaults are the live system: the
// user's preferred languages and the table shipped beside the program.
struct Sources
{
    std::function<QStringList()> preferredLanguages;
    std::function<QString()> tablePath;
};

// Replaces the sources and forgets the language and table, so the next use decides afresh.
void setSources(Sources sources);

QString nativeLanguage();
void setNativeLanguage(const QString &code);
QString translate(const QString &text);
// The Dutch source text that translate() turns into `shown` in the current language; `shown`
// itself when no text of the table does.
QString sourceOf(const QString &shown);

QString defaultTablePath();

// Qt's own texts (its dialogs, their buttons, context menus) in `language`, from Qt's
// translations in `folder`; replaces the previous language's. A missing folder or file leaves
// them in English. Returns whether a translation was installed.
bool installQtTranslations(const QString &language, const QString &folder);
bool installQtTranslations(const QString &language);

} // namespace Localisation
