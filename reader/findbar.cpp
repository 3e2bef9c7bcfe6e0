#include "findbar.h"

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
    FindStatus->setMinimumWidth(FindStatus->fontMetrics().horizontalAdvance(QStringLiteral("Still loading")) + 8);
    layout->addWidget(FindStatus);
    FindClose = addButton(this, layout, "FindClose", QStringLiteral("\u00d7"), QStringLiteral("Close find bar"));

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
    hide();
    FindStatus->clear();
    Q_EMIT closed();
}

void FindBar::findNext()
{
    if (FindText->text().isEmpty()) {
        open();
        return;
    }
    show();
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
        FindStatus->clear();
        return;
    }
    find(m_cursor().selectionStart(), TextFinder::Direction::Forward);
}

void FindBar::find(int from, TextFinder::Direction direction)
{
    QTextDocument *document = watchedDocument();
    if (!document)
        return;
    const std::optional<TextFinder::Match> match = m_finder.find(*document, FindText->text(), from, direction);
    if (!match) {
        FindStatus->setText(m_loading && m_loading() ? QStringLiteral("Still loading") : QStringLiteral("Not found"));
        return;
    }
    FindStatus->setText(match->wrapped ? QStringLiteral("Wrapped") : QString());
    QTextCursor cursor(document);
    cursor.setPosition(match->position);
    cursor.setPosition(match->position + match->length, QTextCursor::KeepAnchor);
    m_select(cursor);
}

// The page's document, watched for changes that make the finder's copy of its text stale.
QTextDocument *FindBar::watchedDocument()
{
    QTextDocument *document = m_document();
    if (document != m_watched) {
        disconnect(m_watch);
        m_finder.forget();
        m_watched = document;
        if (document)
            m_watch = connect(document, &QTextDocument::contentsChanged, this, [this] {
                m_finder.forget();
                FindStatus->clear();
            });
    }
    return document;
}
