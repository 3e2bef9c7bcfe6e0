/*
 * Shows a window of stretches from a LogIndex as an ordinary text document and translates between
 * block positions in it and paragraphs of the whole log. Scrolling either bar ends in rebuild,
 * which swaps the document for another window and restores view and selection. m_first, m_end and
 * m_starts describe the current window and must change together with the document. The selection
 * lives in m_anchor and m_position as log places, so m_syncing is set while the page moves the
 * cursor itself, to keep clamped positions from overwriting them. A search reads stretches outside
 * the window, one run per timer event.
 */
#include "logpage.h"

#include "logindex.h"
#include "paragraphslices.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>

#include <algorithm>
#include <limits>

namespace {

// Bytes of the log searched in one piece of work on the event loop.
constexpr qint64 SearchBytes = qint64(1) << 20;

} // namespace

LogPage::LogPage(QWidget *parent) : ConversationPage(parent)
{
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setObjectName(QStringLiteral("LogScrollBar"));
    m_bar->setAccessibleName(QStringLiteral("Position in the log"));
    m_bar->hide();
    connect(m_bar, &QScrollBar::valueChanged, this, &LogPage::outerMoved);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogPage::innerScrolled);
    // The page scrolls itself (keys, the cursor, find) with its scroll bar's signals blocked.
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &, int dy) {
        // dy is zero when an area only needs repainting, as for the blinking cursor.
        if (dy != 0)
            innerScrolled();
    });
    // The parts beyond come in once the page is done with the event that scrolled it.
    m_rebuildTimer.setSingleShot(true);
    m_rebuildTimer.setInterval(0);
    connect(&m_rebuildTimer, &QTimer::timeout, this, &LogPage::bringMargins);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &LogPage::rememberSelection);
    connect(this, &QPlainTextEdit::selectionChanged, this, &LogPage::rememberSelection);
    m_searchTimer.setSingleShot(true);
    m_searchTimer.setInterval(0);
    connect(&m_searchTimer, &QTimer::timeout, this, &LogPage::searchStep);
}

LogPage::~LogPage() = default;

void LogPage::showIndexed(std::unique_ptr<LogIndex> index)
{
    dropIndex();
    m_index = std::move(index);
    connect(m_index.get(), &LogIndex::grown, this, [this] {
        updateRange();
        // A log whose first stretches are long shows them as they are read.
        const int count = m_index->segmentCount();
        // Once three stretches are held, growth changes only the bar's range and leaves the
        // document alone.
        if (m_end - m_first < 3 && m_end < count)
            rebuild(m_first, std::min(count, m_first + 3));
    });
    // The page's own scroll bar moves over the stretches held; the one beside it over the log.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The margin keeps the text out from under the bar, which is a child of the page and not part
    // of its layout.
    setViewportMargins(0, 0, m_bar->sizeHint().width(), 0);
    m_bar->show();
    placeBar();
    m_end = 0;
    // rebuild restores the selection from these two, so places from an earlier log must not be
    // left in them.
    m_anchor = m_position = Place{};
    rebuild(0, std::min(3, m_index->segmentCount()));
    updateRange();
}

void LogPage::dropIndex()
{
    // The search and the timer work on the index, so both stop before it goes.
    cancelSearch();
    m_rebuildTimer.stop();
    if (!m_index)
        return;
    // Destroying the index also ends its grown connection. The document on the page stays as it
    // is.
    m_index.reset();
    m_first = m_end = 0;
    m_starts.clear();
    m_bar->hide();
    setViewportMargins(0, 0, 0, 0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

bool LogPage::isPartial() const
{
    return m_index != nullptr;
}

void LogPage::resizeEvent(QResizeEvent *event)
{
    ConversationPage::resizeEvent(event);
    placeBar();
    updateRange();
}

void LogPage::placeBar()
{
    const QRect area = contentsRect();
    const int width = m_bar->sizeHint().width();
    // QRect::right() is the last column inside the rectangle, hence the 1: an area from 0 of width
    // 500 with a bar of 15 puts the bar at 499 - 15 + 1 = 485.
    m_bar->setGeometry(area.right() - width + 1, area.top(), width, area.height());
}

void LogPage::updateRange()
{
    if (!m_index)
        return;
    // The bar's value is the paragraph at the top; at its end the last page of the log shows.
    const int lines = linesPerPage();
    const qint64 paragraphs = m_index->paragraphCount();
    // A smaller range can pull the bar's value down; unblocked, that would reach outerMoved and
    // scroll the page. With 1000 paragraphs and 40 lines to a page the range is 0 to 960.
    const QSignalBlocker blocker(m_bar);
    m_bar->setRange(0, int(std::clamp<qint64>(paragraphs - lines, 0, INT_MAX)));
    m_bar->setPageStep(lines);
    m_bar->setSingleStep(3);
}

int LogPage::linesPerPage() const
{
    // The height of a line as the log is laid out, in the size of its first line on screen.
    qreal line = fontMetrics().lineSpacing();
    const QTextBlock top = firstVisibleBlock();
    if (top.isValid() && top.layout() && top.layout()->lineCount() > 0)
        line = top.layout()->lineAt(0).height();
    return std::max(1, int(viewport()->height() / std::max<qreal>(1, line)));
}

int LogPage::segmentOfBlock(const QTextBlock &block) const
{
    if (m_starts.size() < 2)
        return m_first;
    // The last entry is the block count, not a stretch, so the search leaves it out. With m_first
    // 4 and starts 0, 50, 120, 200, block 130 lies after three starts and belongs to stretch 4 + 3
    // - 1 = 6.
    const auto after = std::upper_bound(m_starts.cbegin(), m_starts.cend() - 1, block.blockNumber());
    return m_first + std::max(0, int(after - m_starts.cbegin()) - 1);
}

qint64 LogPage::paragraphOf(const QTextBlock &block) const
{
    if (!m_index || m_starts.size() < 2 || !block.isValid())
        return 0;
    const int segment = segmentOfBlock(block);
    qint64 paragraph = m_index->firstParagraph(segment);
    for (QTextBlock b = document()->findBlockByNumber(m_starts[std::size_t(segment - m_first)]);
         b.isValid() && b.blockNumber() < block.blockNumber(); b = b.next()) {
        // Counts when the next block begins a paragraph, so every slice of a long line gives the
        // number of the paragraph it belongs to.
        if (!ParagraphSlices::isContinuation(b.next()))
            ++paragraph;
    }
    return paragraph;
}

QTextBlock LogPage::blockOf(qint64 paragraph) const
{
    if (!m_index || m_starts.size() < 2)
        return document()->firstBlock();
    // A paragraph outside the window gives the nearest end: the first block held if it lies before
    // (left is negative), the last block if it lies after.
    const int segment = std::clamp(m_index->segmentOf(paragraph), m_first, m_end - 1);
    qint64 left = paragraph - m_index->firstParagraph(segment);
    QTextBlock block = document()->findBlockByNumber(m_starts[std::size_t(segment - m_first)]);
    if (left < 0)
        return block;
    while (left > 0 && block.next().isValid()) {
        block = block.next();
        if (!ParagraphSlices::isContinuation(block))
            --left;
    }
    return block;
}

LogPage::Place LogPage::placeOf(int position) const
{
    const QTextBlock block = document()->findBlock(position);
    qint64 offset = position - block.position();
    QTextBlock start = block;
    while (ParagraphSlices::isContinuation(start) && start.previous().isValid()) {
        start = start.previous();
        // length() includes the block separator, which is not part of the paragraph's text between
        // slices. Position 20 in the slice after one of 100 characters is offset 120.
        offset += start.length() - 1;
    }
    return Place{paragraphOf(start), offset};
}

int LogPage::positionOf(const Place &place) const
{
    // Places outside the window collapse to its start or end, so a selection that spans the window
    // covers it whole and one entirely to one side becomes empty.
    if (place.paragraph < m_index->firstParagraph(m_first))
        return 0;
    if (m_end < m_index->segmentCount() && place.paragraph >= m_index->firstParagraph(m_end))
        return document()->characterCount() - 1;
    QTextBlock block = blockOf(place.paragraph);
    qint64 offset = place.offset;
    while (offset > block.length() - 1 && ParagraphSlices::isContinuation(block.next())) {
        offset -= block.length() - 1;
        block = block.next();
    }
    // The clamp also turns an offset past the paragraph's end, as selectAllOfTheLog stores, into
    // its end.
    return block.position() + int(std::clamp<qint64>(offset, 0, block.length() - 1));
}

void LogPage::rememberSelection()
{
    // While m_syncing is set the cursor may be clamped to the window, and storing it would lose
    // the real selection.
    if (!m_index || m_syncing || m_starts.size() < 2)
        return;
    const QTextCursor cursor = textCursor();
    m_anchor = placeOf(cursor.anchor());
    m_position = placeOf(cursor.position());
}

void LogPage::selectAllOfTheLog()
{
    m_anchor = Place{0, 0};
    // The offset stands for the end of the last paragraph without reading it; positionOf and
    // copying both cut it to the line. The int maximum leaves room for adding it to a text
    // position.
    m_position = Place{std::max<qint64>(0, m_index->paragraphCount() - 1), std::numeric_limits<int>::max()};
    const bool wasSyncing = std::exchange(m_syncing, true);
    // Only the held part can be highlighted. The places set above carry the whole selection, and
    // m_syncing keeps this cursor change from replacing them.
    QTextCursor all(document());
    all.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    setTextCursor(all);
    m_syncing = wasSyncing;
}

QMimeData *LogPage::createMimeDataFromSelection() const
{
    // Places compare by paragraph first, then by offset, so a selection made backwards comes out
    // in log order.
    const Place from = std::min(m_anchor, m_position);
    const Place to = std::max(m_anchor, m_position);
    if (!m_index || m_index->segmentCount() == 0 || from == to)
        return ConversationPage::createMimeDataFromSelection();
    // Read again from the file: the paragraphs from the first to the last selected, cut at the
    // selection's ends.
    const int first = m_index->segmentOf(from.paragraph);
    const int last = m_index->segmentOf(to.paragraph);
    QString text;
    std::vector<qsizetype> starts;
    auto *data = new QMimeData;
    // If the text cannot be read, the result is an empty QMimeData, not a partial copy.
    if (!const_cast<LogIndex &>(*m_index).text(first, last + 1, &text, &starts))
        return data;
    // Each newline skipped is one paragraph. For "alpha\nbeta" selected from paragraph 0, offset 2
    // to paragraph 1, offset 3, the end is 6 + 3 = 9 and the copy is "pha\nbet".
    qsizetype begin = starts.front();
    for (qint64 p = m_index->firstParagraph(first); p < from.paragraph; ++p)
        begin = text.indexOf(QLatin1Char('\n'), begin) + 1;
    qsizetype end = begin;
    for (qint64 p = from.paragraph; p < to.paragraph; ++p)
        end = text.indexOf(QLatin1Char('\n'), end) + 1;
    const qsizetype lineEnd = text.indexOf(QLatin1Char('\n'), end);
    end = std::min(end + to.offset, lineEnd < 0 ? text.size() : lineEnd);
    begin = std::min(begin + from.offset, end);
    data->setText(text.mid(begin, end - begin));
    return data;
}

qint64 LogPage::topParagraph() const
{
    if (!m_index)
        return firstVisibleBlock().blockNumber();
    return paragraphOf(firstVisibleBlock());
}

void LogPage::setTopBlock(const QTextBlock &block, int line)
{
    // The scroll bar of a QPlainTextEdit counts laid-out lines, not pixels, so a wrapped block
    // takes several values.
    verticalScrollBar()->setValue(block.firstLineNumber() + line);
}

void LogPage::rebuild(int first, int end)
{
    const bool hadDocument = m_starts.size() >= 2;
    // The view is read before m_first, m_starts and the document change, because paragraphOf needs
    // all three to match.
    const QTextBlock oldTop = firstVisibleBlock();
    const Place top = hadDocument ? Place{paragraphOf(oldTop), 0} : Place{};
    const int topLine = hadDocument ? verticalScrollBar()->value() - oldTop.firstLineNumber() : 0;
    const Place anchor = m_anchor;
    const Place position = m_position;

    // The earlier value is put back at the end, not false, since showParagraph calls this with
    // m_syncing already set and still needs it afterwards.
    const bool wasSyncing = std::exchange(m_syncing, true);
    m_first = first;
    m_end = end;
    QTextDocument *document = replaceDocument();
    // While this is empty, the slots that check its size do nothing, so a signal during the build
    // cannot use the old block numbers.
    m_starts.clear();
    m_index->build(first, end, document);
    // Where each stretch begins: counted from the paragraphs the index holds for it.
    QTextBlock block = document->firstBlock();
    for (int segment = first; segment < end; ++segment) {
        m_starts.push_back(block.blockNumber());
        // Slices make blocks outnumber paragraphs: a stretch of 120 paragraphs, one of them in
        // three slices, puts the next start 122 blocks on.
        qint64 paragraphs = m_index->firstParagraph(segment + 1) - m_index->firstParagraph(segment);
        while (paragraphs > 0 && block.next().isValid()) {
            block = block.next();
            if (!ParagraphSlices::isContinuation(block))
                --paragraphs;
        }
    }
    m_starts.push_back(document->blockCount());

    QTextCursor restored(document);
    restored.setPosition(positionOf(anchor));
    restored.setPosition(positionOf(position), QTextCursor::KeepAnchor);
    setTextCursor(restored);
    // Scrolling comes after the cursor, because setting the cursor can move the view to it.
    setTopBlock(blockOf(top.paragraph), std::max(0, topLine));
    m_syncing = wasSyncing;
    updateRange();
}

// Does nothing if the stretch has a neighbour on each side or the log ends there. Otherwise, of 10
// stretches, asking for 5 gives [4, 7), for 0 gives [0, 3) and for 9 gives [8, 10).
void LogPage::bringNear(int segment)
{
    const int count = m_index->segmentCount();
    const bool roomBefore = segment > m_first || m_first == 0;
    const bool roomAfter = segment < m_end - 1 || m_end >= count;
    if (segment >= m_first && segment < m_end && roomBefore && roomAfter)
        return;
    const int first = std::max(0, segment - 1);
    rebuild(first, std::min(count, std::max(segment + 2, first + 3)));
}

void LogPage::showParagraph(qint64 paragraph)
{
    if (!m_index) {
        setTopBlock(document()->findBlockByNumber(int(paragraph)), 0);
        return;
    }
    const bool wasSyncing = std::exchange(m_syncing, true);
    // A maximum of 0 means the log is taken to fit on one page; then paragraph 0 is shown as the
    // top, not as the end.
    if (paragraph >= m_bar->maximum() && m_bar->maximum() > 0) {
        // The end of the bar shows the end of the log, however its last lines wrap. The page
        // finds where its last page begins once the lines are laid out: by putting the cursor
        // at the end. (The selection in the log is kept apart, and comes back with the part
        // of the log that holds it.)
        const int count = m_index->segmentCount();
        if (m_end < count || count - m_first < 2)
            rebuild(std::max(0, count - 3), count);
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        setTextCursor(end);
        ensureCursorVisible();
    } else {
        bringNear(m_index->segmentOf(paragraph));
        setTopBlock(blockOf(paragraph), 0);
    }
    m_syncing = wasSyncing;
    // Called after m_syncing is restored, so that it can start the rebuild timer as well as move
    // the bar.
    innerScrolled();
}

void LogPage::outerMoved(int value)
{
    if (m_syncing || !m_index)
        return;
    showParagraph(value);
}

void LogPage::innerScrolled()
{
    if (!m_index || m_starts.size() < 2)
        return;
    // Scrolling done by a rebuild must not queue another. Restarting the timer merges several
    // scrolls into one call of bringMargins.
    if (!m_syncing)
        m_rebuildTimer.start();
    // Unblocked, the bar would call showParagraph, which puts the paragraph's first line at the
    // top and so undoes a scroll to a later line of it.
    const QSignalBlocker blocker(m_bar);
    const QTextBlock bottom = cursorForPosition(QPoint(0, viewport()->height() - 1)).block();
    // The range counts one line for each paragraph, so with wrapped lines the top paragraph can
    // differ from the maximum although the end shows.
    if (m_end >= m_index->segmentCount() && !bottom.next().isValid())
        m_bar->setValue(m_bar->maximum());
    else
        m_bar->setValue(int(std::min<qint64>(paragraphOf(firstVisibleBlock()), INT_MAX)));
}

void LogPage::bringMargins()
{
    if (!m_index || m_starts.size() < 2)
        return;
    // Within two pages of either end of the stretches held, the ones beyond come in.
    const int lines = linesPerPage();
    const QTextBlock top = firstVisibleBlock();
    const QTextBlock bottom = cursorForPosition(QPoint(0, viewport()->height() - 1)).block();
    const int count = m_index->segmentCount();
    const bool nearStart = m_first > 0 && top.blockNumber() < 2 * lines;
    const bool nearEnd = m_end < count && document()->blockCount() - bottom.blockNumber() < 2 * lines;
    if (nearStart || nearEnd) {
        // The new window reaches one stretch past those on screen. Holding [3, 6) of 10 with the
        // view in 5, it becomes [4, 7): 6 comes in and 3 goes.
        const int first = std::max(0, segmentOfBlock(top) - 1);
        rebuild(first, std::min(count, std::max(segmentOfBlock(bottom) + 2, first + 3)));
    }
}

void LogPage::keyPressEvent(QKeyEvent *event)
{
    const bool home = event->key() == Qt::Key_Home;
    const bool end = event->key() == Qt::Key_End;
    // The modifiers must be exactly Ctrl, so Ctrl+Shift+Home goes to the base class and selects
    // within the window.
    if (m_index && (home || end) && event->modifiers() == Qt::ControlModifier) {
        // The ends of the log, not of the stretches held.
        const int count = m_index->segmentCount();
        if (home)
            rebuild(0, std::min(3, count));
        else
            rebuild(std::max(0, count - 3), count);
        // Made after the rebuild, which replaces the document. m_syncing is not held here, so the
        // move is stored as the cursor's new place in the log.
        QTextCursor cursor(document());
        cursor.movePosition(home ? QTextCursor::Start : QTextCursor::End);
        setTextCursor(cursor);
        ensureCursorVisible();
        innerScrolled();
        return;
    }
    if (m_index && event->matches(QKeySequence::SelectAll)) {
        selectAllOfTheLog();
        return;
    }
    if (m_index && event->matches(QKeySequence::Copy)) {
        // The selection may reach past the stretches held.
        QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
        return;
    }
    ConversationPage::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// Finding beyond the stretches held

void LogPage::search(const QString &folded, TextFinder::Direction direction, Done done)
{
    cancelSearch();
    if (!m_index)
        return;
    const int count = m_index->segmentCount();
    Search search;
    search.folded = folded;
    search.direction = direction;
    search.done = std::move(done);
    // The stretches held are left out. Of 10 with [4, 7) held, forward looks at 7 to 9 and then 0
    // to 3, backward at 3 to 0 and then 9 to 7: seven either way.
    search.left = count - (m_end - m_first);
    const bool forward = direction == TextFinder::Direction::Forward;
    search.next = forward ? m_end : m_first - 1;
    if (search.next >= count || search.next < 0) {
        search.next = forward ? 0 : count - 1;
        search.wrapped = true;
    }
    m_search = std::move(search);
    m_searchTimer.start();
}

void LogPage::cancelSearch()
{
    m_search.reset();
    m_searchTimer.stop();
}

void LogPage::searchStep()
{
    if (!m_search || !m_index)
        return;
    Search &search = *m_search;
    // Read again at each step, since the index may have grown in between.
    const int count = m_index->segmentCount();
    if (search.left <= 0 || count == 0) {
        // Moved out before the reset that destroys search, and called last, so that the callback
        // may start a new search.
        const Done done = std::move(search.done);
        m_search.reset();
        done(std::nullopt, false);
        return;
    }
    const bool forward = search.direction == TextFinder::Direction::Forward;
    // A run of stretches in the search's direction, up to the end of the log, about SearchBytes.
    int first = search.next;
    int end = search.next + 1;
    int taken = 1;
    // A run stops at either end of the log, so wrapping happens only between runs, and taken keeps
    // it from running into the stretches held.
    while (taken < search.left && qint64(end - first) * LogIndex::SegmentBytes < SearchBytes) {
        if (forward && end < count)
            ++end;
        else if (!forward && first > 0)
            --first;
        else
            break;
        ++taken;
    }
    QString text;
    std::vector<qsizetype> starts;
    if (!m_index->text(first, end, &text, &starts)) {
        const Done done = std::move(search.done);
        m_search.reset();
        done(std::nullopt, false);
        return;
    }
    // The stretch starts were given for the text before folding, so the lookup below relies on
    // folding keeping offsets unchanged.
    text = TextFinder::folded(std::move(text));
    const qsizetype at = forward ? text.indexOf(search.folded) : text.lastIndexOf(search.folded);
    if (at >= 0) {
        // With starts 0, 500 and 900, a match at 620 lies after two of them, which gives first +
        // 1.
        const int segment = first + int(std::upper_bound(starts.cbegin(), starts.cend(), at) - starts.cbegin()) - 1;
        const bool wrapped = search.wrapped;
        const Done done = std::move(search.done);
        m_search.reset();
        // This may replace the document and m_starts, so block positions are looked up only
        // afterwards.
        bringNear(segment);
        const QTextBlock start = document()->findBlockByNumber(m_starts[std::size_t(segment - m_first)]);
        // done gets the edge where the search enters the stretch, its start going forward and its
        // end going backward, not the position of the match.
        const int from = forward ? start.position()
                                 : (segment + 1 < m_end
                                        ? document()->findBlockByNumber(m_starts[std::size_t(segment + 1 - m_first)]).position()
                                        : document()->characterCount() - 1);
        done(from, wrapped);
        return;
    }
    search.left -= taken;
    search.next = forward ? end : first - 1;
    if (search.next >= count || search.next < 0) {
        search.next = forward ? 0 : count - 1;
        search.wrapped = true;
    }
    // Going back to the event loop between runs lets input through and gives cancelSearch its
    // chance.
    m_searchTimer.start();
}
