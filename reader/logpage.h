#pragma once

#include "conversationpage.h"
#include "findbar.h"

#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LogIndex;
class QScrollBar;
class QTextBlock;

// The reader's page. A log of ordinary size is one document, as the chat window shows it. A big
// one comes as an index (logindex.h): the page then holds only the stretches of the log around
// what shows, built again as the view moves, and a scroll bar beside the text, LogScrollBar, moves
// over the whole log a paragraph at a time. Ctrl+Home and Ctrl+End go to the log's ends; find
// goes on past the stretches shown through the FindBar::Elsewhere it offers.
class LogPage : public ConversationPage, public FindBar::Elsewhere
{
    Q_OBJECT

public:
    explicit LogPage(QWidget *parent = nullptr);
    ~LogPage() override;

    // Shows a big log from its start.
    void showIndexed(std::unique_ptr<LogIndex> index);
    // Ends showing an indexed log (and any search in it); the page then shows a whole document.
    void dropIndex();
    LogIndex *index() const { return m_index.get(); }

    // The stretches of the log in the document: [firstSegment, endSegment).
    int firstSegment() const { return m_first; }
    int endSegment() const { return m_end; }
    // Puts a paragraph of the log at the top of the page.
    void showParagraph(qint64 paragraph);
    // The paragraph of the log shown at the top of the page.
    qint64 topParagraph() const;

    // FindBar::Elsewhere
    bool isPartial() const override;
    void search(const QString &folded, TextFinder::Direction direction, Done done) override;
    void cancelSearch() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Copied text is the selection in the log, also where it reaches past the stretches held.
    QMimeData *createMimeDataFromSelection() const override;

private:
    struct Place
    {
        qint64 paragraph = 0;
        qint64 offset = 0; // characters into the paragraph (a line held in slices counts whole)

        auto operator<=>(const Place &) const = default;
    };

    void placeBar();
    void updateRange();
    int linesPerPage() const;
    void innerScrolled();
    void bringMargins();
    void outerMoved(int value);
    // Builds the document of stretches [first, end) and keeps the view, cursor and selection on
    // the same paragraphs where they are in it.
    void rebuild(int first, int end);
    // Makes sure that a stretch and the one on either side are in the document.
    void bringNear(int segment);
    int segmentOfBlock(const QTextBlock &block) const;
    qint64 paragraphOf(const QTextBlock &block) const;
    QTextBlock blockOf(qint64 paragraph) const;
    Place placeOf(int position) const;
    int positionOf(const Place &place) const;
    void setTopBlock(const QTextBlock &block, int line);
    void rememberSelection();
    void selectAllOfTheLog();
    void searchStep();

    QScrollBar *m_bar = nullptr;
    std::unique_ptr<LogIndex> m_index;
    int m_first = 0;
    int m_end = 0;
    // The first block of each stretch in the document, then the document's block count.
    std::vector<int> m_starts;
    bool m_syncing = false;
    // The cursor and the selection in the log, kept while the stretches that hold them are not
    // in the document.
    Place m_anchor;
    Place m_position;

    struct Search
    {
        QString folded;
        TextFinder::Direction direction = TextFinder::Direction::Forward;
        Done done;
        int next = 0; // the next stretch to look at
        int left = 0; // stretches still to look at
        bool wrapped = false;
    };
    std::optional<Search> m_search;
    QTimer m_searchTimer;
    QTimer m_rebuildTimer;
};
