/*
 * Searches a page's text from a row of widgets and has the page select what it finds. Typing,
 * Return and the buttons lead to find(), which starts from the page's current selection, so each
 * match selected is where the next search begins. When the page holds only part of a log and
 * offers no match short of going round, the search goes on through m_elsewhere and ends later in a
 * callback. The finder's copy of the text is reused between searches, so find() gets its document
 * through watchedDocument(), which drops a stale copy.
 */
#include "findbar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTextDocument>
#include <QToolButton>

namespace {

QToolButton *addButton(QWidget *bar, QHBoxLayout *layout, const char *name, const QString &text,
                       const QString &spoken)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setToolTip(spoken);
    // Needed where the text is only a sign, as on the close button.
    button->setAccessibleName(spoken);
    button->setAutoRaise(true);
    layout->addWidget(button);
    return button;
}

} // namespace

FindBar::FindBar(DocumentFunction document, CursorFunction cursor, SelectFunction select, QWidget *parent)
    : QWidget(parent), m_document(std::move(document)), m_cursor(std::move(cursor)), m_select(std::move(select))
{
    setObjectName(QStringLiteral("FindBar"));
    setAccessibleName(QStringLiteral("Find bar"));
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);

    auto *label = new QLabel(QStringLiteral("Find:"), this);
    label->setObjectName(QStringLiteral("FindLabel"));
    layout->addWidget(label);
    FindText = new QLineEdit(this);
    FindText->setObjectName(QStringLiteral("FindText"));
    FindText->setAccessibleName(QStringLiteral("Find text"));
    FindText->setClearButtonEnabled(true);
    label->setBuddy(FindText);
    layout->addWidget(FindText, 1);
    FindPrevious = addButton(this, layout, "FindPrevious", QStringLiteral("Previous"),
                             QStringLiteral("Find previous"));
    FindNext = addButton(this, layout, "FindNext", QStringLiteral("Next"), QStringLiteral("Find next"));
    FindStatus = new QLabel(this);
    FindStatus->setObjectName(QStringLiteral("FindStatus"));
    FindStatus->setAccessibleName(QStringLiteral("Find status"));
    FindStatus->setTextFormat(Qt::PlainText);
    // Room for a long status is kept from the start, so the text field does not change width as
    // results come and go.
    FindStatus->setMinimumWidth(FindStatus->fontMetrics().horizontalAdvance(QStringLiteral("Still loading")) + 8);
    layout->addWidget(FindStatus);
    FindClose = addButton(this, layout, "FindClose", QStringLiteral("\u00d7"), QStringLiteral("Close find bar"));

    // textEdited comes only from the user's typing; a setText() call in code would not start a
    // search.
    connect(FindText, &QLineEdit::textEdited, this, &FindBar::textEdited);
    connect(FindText, &QLineEdit::returnPressed, this, &FindBar::findNext);
    connect(FindNext, &QToolButton::clicked, this, &FindBar::findNext);
    connect(FindPrevious, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(FindClose, &QToolButton::clicked, this, &FindBar::close);
    // Escape closes the bar wherever in it the focus is.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::close);
}

void FindBar::open()
{
    show();
    FindText->setFocus(Qt::ShortcutFocusReason);
    FindText->selectAll();
}

void FindBar::close()
{
    // A search still pending would otherwise select a match in the page after the bar has gone.
    if (m_elsewhere)
        m_elsewhere->cancelSearch();
    hide();
    setStatus(QString());
    Q_EMIT closed();
}

void FindBar::setElsewhere(Elsewhere *elsewhere)
{
    // The pointer is kept but not owned: it must stay valid until replaced. With null, searches
    // stay within the document.
    m_elsewhere = elsewhere;
}

void FindBar::setStatus(const QString &text)
{
    // An unchanged result is not announced again, for example "Not found" after each further
    // letter.
    if (FindStatus->text() == text && FindStatus->accessibleDescription() == text)
        return;
    FindStatus->setText(text);
    // The result reaches screen readers too, as each change of the description is announced.
    FindStatus->setAccessibleDescription(text);
    QAccessibleEvent changed(FindStatus, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&changed);
}

void FindBar::findNext()
{
    if (FindText->text().isEmpty()) {
        open();
        return;
    }
    // Unlike open(), this leaves the focus where it is, so the user can step through matches from
    // the page.
    show();
    // Starting at the end passes over the current match: with 10 to 13 selected, the search
    // forward starts at 13, and findPrevious() starts at 10.
    find(m_cursor().selectionEnd(), TextFinder::Direction::Forward);
}

void FindBar::findPrevious()
{
    if (FindText->text().isEmpty()) {
        open();
        return;
    }
    show();
    find(m_cursor().selectionStart(), TextFinder::Direction::Backward);
}

void FindBar::setLoadingFunction(std::function<bool()> loading)
{
    m_loading = std::move(loading);
}

QString FindBar::statusText() const
{
    return FindStatus->text();
}

void FindBar::textEdited()
{
    // As the text grows the match stays where it starts, so search from the start of the selection.
    if (FindText->text().isEmpty()) {
        if (m_elsewhere)
            m_elsewhere->cancelSearch();
        // With no text there is nothing to report; the page keeps its last selection.
        setStatus(QString());
        return;
    }
    find(m_cursor().selectionStart(), TextFinder::Direction::Forward);
}

void FindBar::find(int from, TextFinder::Direction direction)
{
    // Must come before m_finder is used, as it discards text copied from another document.
    QTextDocument *document = watchedDocument();
    if (!document)
        return;
    const QString text = FindText->text();
    const std::optional<TextFinder::Match> match = m_finder.find(*document, text, from, direction);
    // The loading state is asked for when the result is known, which for a search elsewhere is
    // later than this call. Without a loading function the answer is "Not found".
    const auto notFound = [this] {
        setStatus(m_loading && m_loading() ? QStringLiteral("Still loading") : QStringLiteral("Not found"));
    };
    if (m_elsewhere && m_elsewhere->isPartial() && (!match || match->wrapped)) {
        // The document is only part of the log: the rest of it comes before a match found by
        // going round the document.
        m_elsewhere->cancelSearch();
        setStatus(QStringLiteral("Searching\u2026"));
        // The callback runs from the event loop, so it holds its own copies of the text, direction
        // and start: the field may have been edited by then.
        m_elsewhere->search(TextFinder::folded(text), direction,
                            [this, text, direction, from, notFound](std::optional<int> place, bool wrapped) {
                                // Fetched again, since the page may show another document or other
                                // content by now.
                                QTextDocument *shown = watchedDocument();
                                if (!shown)
                                    return;
                                // A place given is where the match can be reached in the moved
                                // document. Without one the rest of the log has no match, so the
                                // find is repeated from the old start and may go round this
                                // document.
                                const std::optional<TextFinder::Match> found =
                                    m_finder.find(*shown, text, place.value_or(from), direction);
                                if (!found) {
                                    notFound();
                                    return;
                                }
                                // Found elsewhere, or only in the document after going round.
                                setStatus(wrapped || !place ? QStringLiteral("Wrapped") : QString());
                                select(QTextCursor(shown), found->position, found->length);
                            });
        return;
    }
    if (!match) {
        notFound();
        return;
    }
    setStatus(match->wrapped ? QStringLiteral("Wrapped") : QString());
    select(QTextCursor(document), match->position, match->length);
}

void FindBar::select(const QTextCursor &cursor, int position, int length)
{
    QTextCursor selection = cursor;
    selection.setPosition(position);
    // The anchor stays at the match's start and the cursor goes to its end: position 10 with
    // length 3 selects 10 to 13.
    selection.setPosition(position + length, QTextCursor::KeepAnchor);
    m_select(selection);
}

// The page's document, watched for changes that make the finder's copy of its text stale.
QTextDocument *FindBar::watchedDocument()
{
    QTextDocument *document = m_document();
    // m_watched turns null when its document is destroyed, so a new document at the same address
    // still counts as different.
    if (document != m_watched) {
        // Without this, edits to the former document would go on clearing the status.
        disconnect(m_watch);
        m_finder.forget();
        m_watched = document;
        if (document)
            m_watch = connect(document, &QTextDocument::contentsChanged, this, [this] {
                m_finder.forget();
                // The status described the text before the change.
                setStatus(QString());
            });
    }
    return document;
}
