#pragma once

#include <QObject>
#include <QUrl>

class QSoundEffect;

// A short sound played in the background. The player is made at the first play, so a program
// that never plays pays nothing at start-up; with no audio output nothing is heard and nothing
// is reported.
class WaveSound : public QObject
{
    Q_OBJECT

public:
    explicit WaveSound(const QUrl &source, QObject *parent = nullptr);

    void play();

Q_SIGNALS:
    void playRequested();

private:
    QUrl m_source;
    QSoundEffect *m_effect = nullptr;
};
