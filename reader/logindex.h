#pragma once

#include "rtfreader.h"
#include "uniquefd.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <vector>

// A big RTF log, read once into a compact index rather than into a document: where each stretch of
// about SegmentBytes begins in the file, the number of the paragraph it begins with, and what the
// RTF reader needs to read on from there. Any stretch can then be read again from the file, which
// stays open, and shown or searched without what comes before it. The index grows a chunk of the
// file at a time on the event loop, so the start shows at once and the window answers meanwhile.
//
// The open file keeps its content when another program saves a new file in its place; a file
// changed in place (another size or time) is noticed at the next read: changed() is emitted and
// nothing more is read from it.
class LogIndex : public QObject
{
    Q_OBJECT

public:
    // A stretch ends at the first paragraph end past this many bytes.
    static constexpr qint64 SegmentBytes = 16 * 1024;
    // Bytes read from the file at once while indexing.
    static constexpr qint64 ChunkBytes = qint64(1) << 20;

    // Indexes the first chunk at once, the rest on the event loop.
    LogIndex(UniqueFd file, qint64 size, QObject *parent = nullptr);
    ~LogIndex() override;

    qint64 fileSize() const { return m_size; }
    bool isComplete() const { return m_complete; }
    // How far indexing has come, 0 to 100.
    int percent() const;
    // Indexes the rest at once.
    void finish();

    // Stretches indexed so far; stretch i holds paragraphs firstParagraph(i) to
    // firstParagraph(i + 1) - 1.
    int segmentCount() const { return int(m_points.size()) - 1; }
    qint64 firstParagraph(int segment) const { return m_points[std::size_t(segment)].paragraph; }
    qint64 paragraphCount() const { return m_points.back().paragraph; }
    // The stretch that holds a paragraph, clamped to those indexed.
    int segmentOf(qint64 paragraph) const;
    // Whether the log shows any text, once complete.
    bool showsText() const { return m_shown > 0; }

    // Fills `document` with stretches [first, end). False when the file cannot be read or has
    // changed; the document is then left empty.
    bool build(int first, int end, QTextDocument *document);
    // The text of stretches [first, end) (rtfreader.h's Scanner), with where each stretch's text
    // begins in it; false as build().
    bool text(int first, int end, QString *text, std::vector<qsizetype> *starts);
    // The whole file, for a printout; empty when it cannot be read or has changed.
    QByteArray readAll();

Q_SIGNALS:
    // More stretches are indexed.
    void grown();
    void finished();
    // The file was changed in place while open.
    void changed();

private:
    struct Point
    {
        qint64 offset = 0;
        qint64 paragraph = 0;
        RtfReader::Resume resume; // null at the file's start
    };

    void step();
    bool readAt(qint64 offset, qint64 length, QByteArray *out);
    bool unchanged();
    void complete(qint64 paragraphs);

    UniqueFd m_file;
    qint64 m_size = 0;
    qint64 m_mtime = 0;
    qint64 m_chunk = ChunkBytes;
    qint64 m_shown = 0;
    bool m_complete = false;
    bool m_changed = false;
    // Where each stretch begins; the last point is where indexing goes on, or, once complete,
    // the end of the file.
    std::vector<Point> m_points;
    QTimer m_timer;
};
