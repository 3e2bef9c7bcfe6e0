#pragma once

#include <QObject>
#include <QUrl>

#include <memory>

// A short sound played in the background. Each play starts it from the beginning, also while an
// earlier play is still sounding. The player is made at the first play on a machine with an
// audio output, so a program that never plays pays nothing at start-up; with no audio output
// nothing is heard and nothing is reported.
class WaveSound : public QObject
{
    Q_OBJECT

public:
    // What plays the sound; the system's audio output unless a test sets another.
    class Player
    {
    public:
        virtual ~Player() = default;
        virtual bool isPlaying() const = 0;
        virtual void stop() = 0;
        virtual void play() = 0;
    };

    explicit WaveSound(const QUrl &source, QObject *parent = nullptr);
    ~WaveSound() override;

    void setPlayer(std::unique_ptr<Player> player);
    // Whether a player has been made or set: false until the first play finds an audio output.
    bool hasPlayer() const;

    void play();

Q_SIGNALS:
    void playRequested();

private:
    QUrl m_source;
    std::unique_ptr<Player> m_player;
};
