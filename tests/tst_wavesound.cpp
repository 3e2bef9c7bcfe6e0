// The connection sound: each play starts it over; a machine without sound stays silent and quiet.
#include "wavesound.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

namespace {

class FakePlayer : public WaveSound::Player
{
public:
    QStringList *calls = nullptr;
    bool playing = false;
    bool isPlaying() const override { return playing; }
    void stop() override
    {
        playing = false;
        *calls << QStringLiteral("stop");
    }
    void play() override
    {
        playing = true;
        *calls << QStringLiteral("play");
    }
};

} // namespace

class WaveSoundTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachPlayStartsTheSoundOver_data();
    void eachPlayStartsTheSoundOver();
    void noAudioOutputIsSilentAndQuiet();
};

void WaveSoundTest::eachPlayStartsTheSoundOver_data()
{
    QTest::addColumn<bool>("stillPlaying");
    QTest::addColumn<QStringList>("calls");
    // A second welcome while the first sound still plays was once not heard at all.
    QTest::newRow("still playing") << true << QStringList{QStringLiteral("play"), QStringLiteral("stop"), QStringLiteral("play")};
    QTest::newRow("finished") << false << QStringList{QStringLiteral("play"), QStringLiteral("play")};
}

void WaveSoundTest::eachPlayStartsTheSoundOver()
{
    QFETCH(bool, stillPlaying);
    QFETCH(QStringList, calls);

    QStringList seen;
    auto player = std::make_unique<FakePlayer>();
    player->calls = &seen;
    FakePlayer *fake = player.get();
    WaveSound sound(QUrl(QStringLiteral("qrc:/connect.wav")));
    sound.setPlayer(std::move(player));
    QSignalSpy requested(&sound, &WaveSound::playRequested);

    sound.play();
    fake->playing = stillPlaying;
    sound.play();

    QCOMPARE(seen, calls);
    QCOMPARE(requested.size(), 2);
}

void WaveSoundTest::noAudioOutputIsSilentAndQuiet()
{
    // The real player this time: without an audio output nothing is made, and nothing is written
    // to the terminal, now or later.
    const QByteArray noSound = qgetenv("CONFABO_NO_SOUND");
    qunsetenv("CONFABO_NO_SOUND");
    const auto restore = qScopeGuard([noSound] {
        if (!noSound.isNull())
            qputenv("CONFABO_NO_SOUND", noSound);
    });
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    WaveSound sound(QUrl::fromLocalFile(QStringLiteral(CONFABO_SOURCE_DIR "/resources/connect.wav")));
    QSignalSpy requested(&sound, &WaveSound::playRequested);
    sound.play();
    sound.play();
    QCOMPARE(requested.size(), 2);
    if (sound.hasPlayer())
        QSKIP("this machine has an audio output");
}

QTEST_GUILESS_MAIN(WaveSoundTest)
#include "tst_wavesound.moc"
