// Tells a screen reader of a line that changed (the server's state, the participant count)
// without moving the focus.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

// The notification a screen reader hears: an empty widget of the window whose name is the line.
// Orca (43) speaks a notification as it appears, wherever the focus is; Qt 6.4 has no
// announcement of its own, and a label's new text is heard only while it has the focus.
class StateNotice : public QWidget
{
    Q_OBJECT

  public:
    explicit StateNotice(QWidget *parent);
};

class StateAnnouncer : public QObject
{
    Q_OBJECT

  public:
    explicit StateAnnouncer(QObject *parent = nullptr);

    // Puts the notice in the window's content (made with each window).
    void attachTo(QWidget *content);
    // The lines told, each remembered on its own.
    enum class Line { State, ParticipantCount };
    // Tells `line` when it differs from that line's last and the window is the active one, once
    // the event loop runs again (with the other line when both changed); a line that changed
    // while the window was not active is not told later.
    void announce(Line which, const QString &line);
    // The line told last (empty when none was).
    QString lastAnnounced() const { return told; }

  signals:
    void announced(const QString &line);

  private:
    void tell();

    QPointer<StateNotice> notice;
    QString told;
    QString seen[2];
    bool changed[2] = {false, false};
    bool flushPending = false;
};
