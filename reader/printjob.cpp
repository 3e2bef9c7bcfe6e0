/*
 * Runs a LogPrinter in short slices from the event loop. start() draws the first slice inside the
 * caller's call, then nextSlice() re-arms a single-shot timer until the log is drawn, the user
 * cancels or the device fails. Each of these endings goes through stop(), whose work m_finished
 * lets happen once. Listeners must be connected before start(), as a short log emits finished()
 * inside it.
 */
#include "printjob.h"

#include "guardedhandler.h"
#include "logprinter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPagedPaintDevice>
#include <QPrinter>
#include <QProgressDialog>

// The printer takes its device from m_output, so m_output must stay declared before m_printer.
PrintJob::PrintJob(const QTextDocument &document, Output output, const QString &verb, CompleteFunction complete,
                   QWidget *window)
    : m_output(std::move(output)),
      m_printer(std::make_unique<LogPrinter>(document, m_output.device.get(), m_output.sheet, m_output.copies)),
      m_verb(verb), m_complete(std::move(complete)), m_window(window)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &PrintJob::nextSlice);
}

PrintJob::~PrintJob()
{
    if (!m_finished) {
        // Without this, finished() would reach listeners while the job is being destroyed.
        const QSignalBlocker quiet(this);
        stop(false);
    }
    delete m_progress.data();
}

void PrintJob::start()
{
    bool done = false;
    try {
        done = m_printer->step(QDeadlineTimer(SliceMilliseconds), m_complete());
    } catch (...) {
        // The caller learns of this failure from the exception alone, so no signal goes out as
        // well.
        const QSignalBlocker quiet(this);
        stop(false);
        throw;
    }
    if (done) {
        stop(true);
        return;
    }
    showProgress();
    m_timer.start();
}

void PrintJob::cancel()
{
    if (!m_finished)
        stop(false);
}

void PrintJob::nextSlice()
{
    // Cancel only asks: the dialog may deliver it from inside the work below.
    if (m_cancelRequested) {
        stop(false);
        return;
    }
    bool done = false;
    QString failure;
    bool failedNow = false;
    GuardedHandler::run([this, &done] { done = m_printer->step(QDeadlineTimer(SliceMilliseconds), m_complete()); },
                        [&failure, &failedNow](const QString &message) {
                            failure = message;
                            failedNow = true;
                        });
    if (failedNow) {
        Q_EMIT failed(failure);
        stop(false);
        return;
    }
    if (done) {
        stop(true);
        return;
    }
    showProgress();
    m_timer.start();
}

void PrintJob::showProgress()
{
    const QString text = QStringLiteral("%1 sheet %2 . . .").arg(m_verb).arg(m_printer->sheets());
    // Progress in thousandths: 0.25 becomes 250.
    const int value = int(m_printer->progress() * 1000);
    if (!m_progress) {
        m_progress = new QProgressDialog(text, QStringLiteral("Cancel"), 0, 1000, m_window);
        m_progress->setObjectName(QStringLiteral("PrintProgress"));
        m_progress->setWindowTitle(m_verb);
        m_progress->setAccessibleName(m_verb);
        m_progress->setWindowModality(Qt::WindowModal);
        // Otherwise the dialog would reset and hide itself on reaching 1000, before stop() ends
        // the job.
        m_progress->setAutoClose(false);
        m_progress->setAutoReset(false);
        m_progress->setMinimumDuration(0);
        connect(m_progress.data(), &QProgressDialog::canceled, this, [this] { m_cancelRequested = true; });
        m_progress->show();
    }
    m_progress->setLabelText(text);
    // On a modal dialog setValue() handles pending events, so a click on Cancel can arrive here;
    // the next slice acts on it.
    m_progress->setValue(value);
}

void PrintJob::stop(bool completed)
{
    if (m_finished)
        return;
    m_finished = true;
    m_timer.stop();
    if (!completed) {
        if (auto *printer = dynamic_cast<QPrinter *>(m_output.device.get()))
            printer->abort();
    }
    // Ending the painting writes the rest of a PDF, so the file is closed only afterwards.
    m_printer->end();
    QString writeFailure;
    if (m_output.file) {
        m_output.file->close();
        // Closing flushes buffered data, so a full disk may show only now.
        if (completed && m_output.file->error() != QFileDevice::NoError) {
            writeFailure = QStringLiteral("Cannot write file %1. %2")
                               .arg(QDir::toNativeSeparators(QFileInfo(m_output.fileName).absoluteFilePath()),
                                    m_output.file->errorString());
        }
    }
    // A file that existed before the job is left in place, even after a failure.
    if ((!completed || !writeFailure.isEmpty()) && m_output.created)
        QFile::remove(m_output.fileName);
    if (m_progress) {
        m_progress->hide();
        m_progress->deleteLater();
    }
    if (!writeFailure.isEmpty())
        Q_EMIT failed(writeFailure);
    // Comes last, since a listener may dispose of the job.
    Q_EMIT finished();
}
