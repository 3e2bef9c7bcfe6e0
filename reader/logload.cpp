/*
 * Runs an RtfReader::Loader in time-limited steps, the first in the constructor and the others
 * from a zero-interval timer; the loader pointer doubles as the state, null once a step has
 * reported the end.
 */
#include "logload.h"

#include "rtfreader.h"

#include <QDeadlineTimer>

LogLoad::LogLoad(QTextDocument *document, const QByteArray &data, QObject *parent)
    : QObject(parent), m_loader(std::make_unique<RtfReader::Loader>(document, data))
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &LogLoad::nextSlice);
    // Finishing here emits no finished(), since nothing can be connected yet; isFinished() tells
    // it.
    if (m_loader->step(QDeadlineTimer(SliceMilliseconds)))
        m_loader.reset();
    else
        m_timer.start();
}

LogLoad::~LogLoad() = default;

bool LogLoad::isFinished() const
{
    return !m_loader;
}

void LogLoad::finish()
{
    if (!m_loader)
        return;
    m_timer.stop();
    m_loader->step(QDeadlineTimer(QDeadlineTimer::Forever));
    m_loader.reset();
    Q_EMIT finished();
}

void LogLoad::nextSlice()
{
    if (!m_loader->step(QDeadlineTimer(SliceMilliseconds))) {
        m_timer.start();
        return;
    }
    m_loader.reset();
    Q_EMIT finished();
}
