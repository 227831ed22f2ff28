#include "StateAnnouncer.h"

#include <QTimer>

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
    const int index = which == Line::State ? 0 : 1;
    if (line == seen[index])
        return;
    seen[index] = line;
    changed[index] = !line.isEmpty();
    // The lines that change together (a start: the state and the count) are told as one: a
    // screen reader stops one notification to say the next.
    if (!flushPending) {
        flushPending = true;
        QTimer::singleShot(0, this, &StateAnnouncer::tell);
    }
}

void StateAnnouncer::tell()
{
    flushPending = false;
    QStringList lines;
    for (int index = 0; index < 2; ++index) {
        if (std::exchange(changed[index], false))
            lines << seen[index];
    }
    if (!notice || lines.isEmpty() || !notice->window()->isActiveWindow())
        return;
    told = lines.join(QStringLiteral(". "));
    notice->setAccessibleName(told);
    // A notice is heard as it appears.
    notice->hide();
    notice->show();
    emit announced(told);
}
