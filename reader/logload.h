#pragma once

#include <QObject>
#include <QTimer>

#include <memory>

class QTextDocument;
namespace RtfReader {
class Loader;
}

// Loads a log into a document a slice at a time, each slice a short piece of work on the event
// loop, so that the window shows the start of a big log at once and answers while the rest comes
// in. The first slice is loaded by the constructor; a small log is complete after it. Destroying
// the load stops it where it is.
class LogLoad : public QObject
{
    Q_OBJECT

public:
    // How long one slice may keep the event loop busy.
    static constexpr int SliceMilliseconds = 20;

    LogLoad(QTextDocument *document, const QByteArray &data, QObject *parent = nullptr);
    ~LogLoad() override;

    bool isFinished() const;
    // Loads the rest at once.
    void finish();

Q_SIGNALS:
    void finished();

private:
    void nextSlice();

    std::unique_ptr<RtfReader::Loader> m_loader;
    QTimer m_timer;
};
