#include "wavesound.h"

#include <QSoundEffect>

WaveSound::WaveSound(const QUrl &source, QObject *parent)
    : QObject(parent), m_source(source)
{
}

void WaveSound::play()
{
    Q_EMIT playRequested();
    if (qEnvironmentVariableIsSet("CONFABO_NO_SOUND"))
        return;
    if (!m_effect) {
        m_effect = new QSoundEffect(this);
        m_effect->setSource(m_source);
    }
    // A new connection sound replaces nothing that is still playing.
    if (!m_effect->isPlaying())
        m_effect->play();
}
