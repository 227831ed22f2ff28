#include "StateAnnouncer.h"

StateNotice::StateNotice(QWidget *parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 1, 1);
    hide();
}

StateAnnouncer::StateAnnouncer(QObject *parent) : QObject(parent) {}

void StateAnnouncer::attachTo(QWidget *content)
{
    delete notice;
    notice = new StateNotice(content);
}

void StateAnnouncer::announce(Line which, const QString &line)
{
    // The same line again (each poll shows the state anew) is not news.
    QString &last = seen[which == Line::State ? 0 : 1];
    if (line == last)
        return;
    last = line;
    if (!notice || line.isEmpty() || !notice->window()->isActiveWindow())
        return;
    notice->setAccessibleName(line);
    // A notice is heard as it appears.
    notice->hide();
    notice->show();
    told = line;
    emit announced(line);
}
