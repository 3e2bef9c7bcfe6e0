#include "wavesound.h"

#include <QAudioDevice>
#include <QMediaDevices>
#include <QSoundEffect>

namespace {

class SoundEffectPlayer : public WaveSound::Player
{
public:
    SoundEffectPlayer(const QUrl &source, const QAudioDevice &output) : m_effect(output)
    {
        m_effect.setSource(source);
    }
    bool isPlaying() const override { return m_effect.isPlaying(); }
    void stop() override { m_effect.stop(); }
    void play() override { m_effect.play(); }

private:
    QSoundEffect m_effect;
};

// Whether the message handler is swallowing what Qt says while it looks for an audio output.
bool g_probing = false;
QtMessageHandler g_previousHandler = nullptr;

void quietWhileProbing(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!g_probing && g_previousHandler)
        g_previousHandler(type, context, message);
}

// The default audio output, or a null device. Where there is no sound server Qt writes a warning
// of its own to the terminal; a machine without sound is a normal case here, so that is kept quiet.
QAudioDevice audioOutput()
{
    g_previousHandler = qInstallMessageHandler(quietWhileProbing);
    g_probing = true;
    const bool any = !QMediaDevices::audioOutputs().isEmpty();
    const QAudioDevice output = any ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    g_probing = false;
    qInstallMessageHandler(g_previousHandler);
    return output;
}

} // namespace

WaveSound::WaveSound(const QUrl &source, QObject *parent)
    : QObject(parent), m_source(source)
{
}

WaveSound::~WaveSound() = default;

void WaveSound::setPlayer(std::unique_ptr<Player> player)
{
    m_player = std::move(player);
}

bool WaveSound::hasPlayer() const
{
    return m_player != nullptr;
}

void WaveSound::play()
{
    Q_EMIT playRequested();
    if (!m_player) {
        if (qEnvironmentVariableIsSet("CONFABO_NO_SOUND"))
            return;
        const QAudioDevice output = audioOutput();
        if (output.isNull())
            return;
        m_player = std::make_unique<SoundEffectPlayer>(m_source, output);
    }
    // Each welcome is heard: a sound still playing from the last one starts over.
    if (m_player->isPlaying())
        m_player->stop();
    m_player->play();
}
