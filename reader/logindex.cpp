#include "logindex.h"

#include <QTextDocument>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chunk's last bytes are read but no stretch ends in them: a token there may go on in the next
// chunk.
constexpr qint64 Guard = 64 * 1024;

qint64 modificationTime(const struct stat &status)
{
    return qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

} // namespace

LogIndex::LogIndex(UniqueFd file, qint64 size, QObject *parent)
    : QObject(parent), m_file(std::move(file)), m_size(size)
{
    struct stat status;
    if (::fstat(m_file.get(), &status) == 0)
        m_mtime = modificationTime(status);
    m_points.push_back(Point{});
    m_timer.setSingleShot(true);
    m_timer.setInterval(0);
    connect(&m_timer, &QTimer::timeout, this, &LogIndex::step);
    step();
}

LogIndex::~LogIndex() = default;

int LogIndex::percent() const
{
    if (m_complete || m_size <= 0)
        return 100;
    return int(m_points.back().offset * 100 / m_size);
}

void LogIndex::finish()
{
    while (!m_complete)
        step();
}

int LogIndex::segmentOf(qint64 paragraph) const
{
    const int count = segmentCount();
    if (count <= 0)
        return 0;
    const auto after = std::upper_bound(m_points.cbegin(), m_points.cbegin() + count, paragraph,
                                        [](qint64 p, const Point &point) { return p < point.paragraph; });
    return std::clamp(int(after - m_points.cbegin()) - 1, 0, count - 1);
}

bool LogIndex::unchanged()
{
    if (m_changed)
        return false;
    struct stat status;
    if (::fstat(m_file.get(), &status) == 0 && status.st_size == m_size && modificationTime(status) == m_mtime)
        return true;
    m_changed = true;
    m_timer.stop();
    QTimer::singleShot(0, this, &LogIndex::changed);
    return false;
}

bool LogIndex::readAt(qint64 offset, qint64 length, QByteArray *out)
{
    if (!unchanged())
        return false;
    length = std::clamp<qint64>(length, 0, m_size - offset);
    out->resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::pread(m_file.get(), out->data() + done, size_t(length - done), off_t(offset + done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        done += count;
    }
    out->truncate(qsizetype(done));
    // Shorter than it was: changed under us, though its size was looked at.
    return done == length || unchanged();
}

void LogIndex::complete(qint64 paragraphs)
{
    m_points.push_back(Point{m_size, paragraphs, nullptr});
    m_complete = true;
    m_timer.stop();
    Q_EMIT grown();
    Q_EMIT finished();
}

void LogIndex::step()
{
    if (m_complete || m_changed)
        return;
    const Point from = m_points.back();
    QByteArray chunk;
    if (!readAt(from.offset, m_chunk, &chunk))
        return;
    const bool last = from.offset + chunk.size() >= m_size;
    const qsizetype limit = last ? chunk.size() : std::max<qsizetype>(0, chunk.size() - Guard);
    RtfReader::Scanner scanner(chunk, from.resume, static_cast<QString *>(nullptr));
    bool grew = false;
    qint64 shown = 0;
    qint64 paragraphs = 0;
    qsizetype target = SegmentBytes;
    bool more = scanner.readTo(target);
    while (more && scanner.position() <= limit) {
        m_points.push_back(Point{from.offset + scanner.position(), from.paragraph + scanner.paragraphs(),
                                 scanner.resumePoint(from.resume)});
        shown = scanner.shown();
        paragraphs = scanner.paragraphs();
        grew = true;
        target = scanner.position() + SegmentBytes;
        more = scanner.readTo(target);
    }
    if (!more && (last || scanner.position() <= limit)) {
        // The file, or its own group, ends in this chunk: the rest is the last stretch. (Its last
        // paragraph may have no mark of its own.)
        scanner.finish();
        m_shown += scanner.shown();
        // A last stretch with no paragraph of its own (the file's closing brace) would read as an
        // empty line: the stretch before it runs to the end instead, as the whole file reads.
        if (m_points.size() > 1 && scanner.paragraphs() == paragraphs && scanner.shown() == shown)
            m_points.pop_back();
        complete(std::max(from.paragraph + scanner.paragraphs(), m_points.back().paragraph + 1));
        return;
    }
    m_shown += shown;
    if (grew) {
        m_chunk = ChunkBytes;
        Q_EMIT grown();
    } else {
        // No paragraph ends early enough in this chunk: read a bigger one from the same place.
        m_chunk = std::min<qint64>(m_chunk * 2, m_size);
    }
    m_timer.start();
}

bool LogIndex::build(int first, int end, QTextDocument *document)
{
    document->clear();
    end = std::min(end, segmentCount());
    if (first >= end)
        return true;
    const Point &from = m_points[std::size_t(first)];
    QByteArray data;
    if (!readAt(from.offset, m_points[std::size_t(end)].offset - from.offset, &data))
        return false;
    RtfReader::Scanner scanner(data, from.resume, document);
    scanner.finish();
    return true;
}

bool LogIndex::text(int first, int end, QString *text, std::vector<qsizetype> *starts)
{
    text->clear();
    starts->clear();
    end = std::min(end, segmentCount());
    if (first >= end)
        return true;
    const Point &from = m_points[std::size_t(first)];
    QByteArray data;
    if (!readAt(from.offset, m_points[std::size_t(end)].offset - from.offset, &data))
        return false;
    RtfReader::Scanner scanner(data, from.resume, text);
    for (int segment = first; segment < end; ++segment) {
        starts->push_back(text->size());
        if (segment + 1 < end)
            scanner.readTo(qsizetype(m_points[std::size_t(segment + 1)].offset - from.offset));
        else
            scanner.finish();
    }
    return true;
}

QByteArray LogIndex::readAll()
{
    QByteArray data;
    if (!readAt(0, m_size, &data))
        return {};
    return data;
}
