// VelkoraController: the translation lookup and the change of language.
#include "VelkoraController.h"
#include "core/localisation/PlatformWording.h"
#include "core/localisation/Translations.h"
#include "core/network/ServerConfiguration.h"
#include "platform/Localisation.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>

using namespace velkora;

// Keeps the window's wording in step with the chosen language. setFixedText records a target with
// its Dutch source text and role and shows it at once through showFixedText; applyTexts later
// walks the same list, fixedTexts, to translate it again. changeNativeLanguage stores the new
// language before it calls applyTexts, because the lookups in L go through Localisation and take
// no language of their own.
QString VelkoraController::L(const QString &text)
{
    return Localisation::translate(text);
}

// The target's run-time type picks the setter. A null target, or one of a type that the role does
// not handle, matches no branch and nothing is set.
void VelkoraController::showFixedText(const FixedText &fixed)
{
    const QString text = L(fixed.source);
    switch (fixed.role) {
    case TextRole::Text:
        if (auto *label = qobject_cast<QLabel *>(fixed.target))
            label->setText(text);
        else if (auto *button = qobject_cast<QAbstractButton *>(fixed.target))
            button->setText(text);
        else if (auto *action = qobject_cast<QAction *>(fixed.target))
            action->setText(text);
        else if (auto *menu = qobject_cast<QMenu *>(fixed.target))
            menu->setTitle(text);
        break;
    case TextRole::AccessibleName:
        if (auto *widget = qobject_cast<QWidget *>(fixed.target))
            widget->setAccessibleName(text);
        break;
    case TextRole::AccessibleDescription:
        if (auto *widget = qobject_cast<QWidget *>(fixed.target))
            widget->setAccessibleDescription(text);
        break;
    }
}

void VelkoraController::setFixedText(QObject *target, const QString &source, TextRole role)
{
    // Target and role together are the key, so one button can hold a text and an accessible name
    // side by side. A second call for the same pair replaces the source, and the next language
    // change shows the newest text.
    const auto same = [&](const FixedText &text) {
        return text.target == target && text.role == role;
    };
    const auto found = std::find_if(fixedTexts.begin(), fixedTexts.end(), same);
    if (found != fixedTexts.end())
        found->source = source;
    else
        fixedTexts.append(FixedText{target, source, role});
    showFixedText(FixedText{target, source, role});
}

QLabel *VelkoraController::fixedLabel(const QString &source)
{
    QLabel *made = label(QString());
    setFixedText(made, source);
    return made;
}

void VelkoraController::applyTexts()
{
    fixedTexts.removeIf([](const FixedText &text) { return !text.target; });
    for (const FixedText &text : std::as_const(fixedTexts))
        showFixedText(text);
    // The host picker's two first items; the networks after them are named by the picker itself.
    interface->setItemText(0, L(QStringLiteral("Alle lokale netwerken")));
    interface->setItemText(1, L(thisMachineOnlySource()));
    const qsizetype languageIndex = supportedLanguages().indexOf(Localisation::nativeLanguage());
    // indexOf gives -1 for a language that is not in the list, and the picker then shows the
    // second entry.
    languagePicker->setCurrentIndex(languageIndex < 0 ? 1 : int(languageIndex));
    windowNote->setText(windowNoteText());
    participantPanel->applyTexts();
}

void VelkoraController::changeNativeLanguage()
{
    if (busy)
        return;
    // The picker's index is -1 when nothing is selected, which becomes 0 here; an index past the
    // end of the list gives "nl".
    const int index = std::max(0, languagePicker->currentIndex());
    const QString code = supportedLanguages().value(index, QStringLiteral("nl"));
    Localisation::setNativeLanguage(code);
    Localisation::installQtTranslations(code);
    QSettings().setValue(QStringLiteral("VelkoraLanguage"), code);

    closeInternet();
    shareOffer.reset(); // its titles are in the old language
    applyTexts();
    loadConfiguration();
    // Every line that holds a message is kept as what it means, and told again in the new
    // language; the rest of the state is shown again as it is.
    setErrorLine(Message(errorLine));
    showPortOffer();
    refreshShareOffer();
    showState();
    showWindow();
}
