#include "conversationpage.h"

#include "linetime.h"
#include "paragraphslices.h"

#include <QMimeData>
#include <QPainter>
#include <QPaintEvent>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

// The strip at the page's left where the lines' times show.
class TimeMargin : public QWidget
{
public:
    explicit TimeMargin(ConversationPage *page) : QWidget(page), m_page(page) {}

protected:
    void paintEvent(QPaintEvent *event) override { m_page->paintTimes(event); }

private:
    ConversationPage *m_page;
};

ConversationPage::ConversationPage(QWidget *parent) : QPlainTextEdit(parent), m_margin(new TimeMargin(this))
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setClock({});

    // Whether the page follows its end is decided by where the person leaves the scroll bar, and
    // kept when the range changes under it: a panel that takes height from the page, a resize or
    // a new line moves the end, and a page that followed it follows the new one.
    QScrollBar *scroll = verticalScrollBar();
    connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
        m_followsEnd = value >= scroll->maximum();
    });
    connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
        if (m_followsNewLines && m_followsEnd)
            scroll->setValue(maximum);
    });
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect &rect, int dy) {
        if (dy != 0)
            m_margin->scroll(0, dy);
        else
            m_margin->update(0, rect.y(), m_margin->width(), rect.height());
    });
    connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { m_margin->update(); });
    updateMargin();
}

void ConversationPage::setFollowsNewLines(bool follows)
{
    m_followsNewLines = follows;
    QScrollBar *scroll = verticalScrollBar();
    m_followsEnd = scroll->value() >= scroll->maximum();
}

void ConversationPage::setClock(std::function<QTime()> clock)
{
    m_clock = clock ? std::move(clock) : std::function<QTime()>([] { return QTime::currentTime(); });
}

QTime ConversationPage::now() const
{
    return m_clock();
}

void ConversationPage::setTimesShown(bool shown)
{
    if (m_timesShown == shown)
        return;
    m_timesShown = shown;
    updateMargin();
}

int ConversationPage::marginWidth() const
{
    if (!m_timesShown)
        return 0;
    return fontMetrics().horizontalAdvance(QStringLiteral("00:00")) + 2 * fontMetrics().averageCharWidth();
}

void ConversationPage::updateMargin()
{
    const int width = marginWidth();
    setViewportMargins(width, 0, 0, 0);
    m_margin->setVisible(width > 0);
    const QRect contents = contentsRect();
    m_margin->setGeometry(QRect(contents.left(), contents.top(), width, contents.height()));
    m_margin->update();
}

void ConversationPage::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect contents = contentsRect();
    m_margin->setGeometry(QRect(contents.left(), contents.top(), marginWidth(), contents.height()));
}

void ConversationPage::changeEvent(QEvent *event)
{
    QPlainTextEdit::changeEvent(event);
    // The margin holds "00:00" in the page's font.
    if (event->type() == QEvent::FontChange)
        updateMargin();
}

void ConversationPage::paintTimes(QPaintEvent *event)
{
    QPainter painter(m_margin);
    painter.fillRect(event->rect(), palette().color(QPalette::Base));
    painter.setFont(font());
    painter.setPen(QColor(128, 128, 128));
    const int width = m_margin->width() - fontMetrics().averageCharWidth();
    // Only the lines on screen: the page may hold millions.
    QTextBlock block = firstVisibleBlock();
    const QPointF offset = contentOffset();
    while (block.isValid()) {
        const QRectF bounds = blockBoundingGeometry(block).translated(offset);
        if (bounds.top() > event->rect().bottom())
            break;
        if (block.isVisible() && bounds.bottom() >= event->rect().top()) {
            // A long line's slices carry its time too; it shows beside the first only.
            const QString time = ParagraphSlices::isContinuation(block) ? QString() : LineTime::of(block);
            if (!time.isEmpty())
                painter.drawText(QRectF(0, bounds.top(), width, fontMetrics().height()),
                                 Qt::AlignRight | Qt::AlignTop, time);
        }
        block = block.next();
    }
}

QString ConversationPage::toHtml() const
{
    return document()->toHtml();
}

QTextDocument *ConversationPage::freshDocument() const
{
    const QTextDocument *current = document();
    auto *fresh = new QTextDocument(const_cast<ConversationPage *>(this));
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(current->defaultFont());
    fresh->setDefaultTextOption(current->defaultTextOption());
    fresh->setDocumentMargin(current->documentMargin());
    fresh->setUndoRedoEnabled(false);
    return fresh;
}

void ConversationPage::showDocument(QTextDocument *document)
{
    const QPointer<QTextDocument> old = this->document();
    setDocument(document);
    // The page's first document belongs to the page's text control, which has just deleted it;
    // later ones belong to the page.
    if (old && old->parent() == this)
        delete old.data();
}

QTextDocument *ConversationPage::replaceDocument()
{
    QTextDocument *fresh = freshDocument();
    showDocument(fresh);
    return fresh;
}

std::unique_ptr<QTextDocument> ConversationPage::takeDocument()
{
    QTextDocument *fresh = freshDocument();
    std::unique_ptr<QTextDocument> old(document());
    // Neither the page nor its text control may free it now.
    old->setParent(nullptr);
    showDocument(fresh);
    return old;
}

void ConversationPage::restoreDocument(std::unique_ptr<QTextDocument> document)
{
    document->setParent(this);
    showDocument(document.release());
}

QMimeData *ConversationPage::createMimeDataFromSelection() const
{
    const QTextCursor selection = textCursor();
    QString text;
    for (QTextBlock block = document()->findBlock(selection.selectionStart());
         block.isValid() && block.position() <= selection.selectionEnd(); block = block.next()) {
        const int from = qMax(0, selection.selectionStart() - block.position());
        const int to = qMin(block.length() - 1, selection.selectionEnd() - block.position());
        if (block.position() > selection.selectionStart() && !ParagraphSlices::isContinuation(block))
            text += QLatin1Char('\n');
        text += block.text().mid(from, to - from);
    }
    auto *data = new QMimeData;
    data->setText(text);
    return data;
}
