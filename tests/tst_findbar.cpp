// Finding text in a page: the search on a document, and the find bar on any text control.
#include "findbar.h"
#include "textfinder.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextDocument>

using Direction = TextFinder::Direction;

// Checks the search at two levels. A table of rows runs the finder alone against one document,
// covering direction, wrapping and the cases without a match; a further test changes the text
// between two searches. The last two tests drive the bar by key presses or a direct call and read
// the outcome from the page's cursor and the bar's status text. Each test builds its own document,
// finder or bar, so none depends on another's order.
class FindBarTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void find_data();
    void find();
    void aChangedDocumentIsSearchedAnew();
    void worksOnAPlainTextControl();
    void followsAReplacedDocument();
};

// Qt Test calls this before find(), which then runs once for each row. The values of a row must
// follow the order and types of the columns.
void FindBarTest::find_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<int>("from");
    QTest::addColumn<bool>("backward");
    QTest::addColumn<int>("position"); // -1: not found
    QTest::addColumn<bool>("wrapped");

    // Offsets used by the rows: the first line fills 0 to 9 and its line end is 10, Bob starts at
    // 11, hi at 16, ann at 19, and ANN at 23.
    const QString log = QStringLiteral("Ann: hello\nBob: hi ann\nANN");
    QTest::newRow("first, ignoring case") << log << "ann" << 0 << false << 0 << false;
    QTest::newRow("next") << log << "ann" << 1 << false << 19 << false;
    QTest::newRow("a match at from") << log << "ann" << 19 << false << 19 << false;
    QTest::newRow("last line") << log << "ANN" << 20 << false << 23 << false;
    QTest::newRow("round the end") << log << "ann" << 24 << false << 0 << true;
    // Backward skips a match that starts at from itself: from 23 it passes over ANN and gives 19.
    QTest::newRow("previous") << log << "ann" << 23 << true << 19 << false;
    QTest::newRow("previous, round the start") << log << "ann" << 0 << true << 23 << true;
    // hi covers 16 and 17, so a match ending right at from still counts as previous.
    QTest::newRow("previous, just before from") << log << "hi" << 18 << true << 16 << false;
    QTest::newRow("not found") << log << "zoe" << 5 << false << -1 << false;
    QTest::newRow("not over a line end") << log << "hello bob" << 0 << false << -1 << false;
    QTest::newRow("empty needle") << log << "" << 0 << false << -1 << false;
    QTest::newRow("empty document") << "" << "a" << 0 << false << -1 << false;
    QTest::newRow("from past the end") << log << "ann" << 1000 << false << 0 << true;
    QTest::newRow("accented, ignoring case") << QString::fromUtf8("x \u00c9t\u00e9") << QString::fromUtf8("\u00e9T\u00c9")
                                             << 0 << false << 2 << false;
    // From 1 lies inside the match, so the forward pass finds nothing and the search comes round
    // to 0.
    QTest::newRow("only match is the one at from") << QStringLiteral("abc") << "abc" << 1 << false << 0 << true;
}

void FindBarTest::find()
{
    QFETCH(QString, text);
    QFETCH(QString, needle);
    QFETCH(int, from);
    QFETCH(bool, backward);
    QFETCH(int, position);
    QFETCH(bool, wrapped);

    QTextDocument document;
    document.setPlainText(text);
    TextFinder finder;
    const std::optional<TextFinder::Match> match =
        finder.find(document, needle, from, backward ? Direction::Backward : Direction::Forward);
    if (position < 0) {
        QVERIFY(!match);
        return;
    }
    // QVERIFY leaves the function on failure, so the lines below never read an empty match.
    QVERIFY(match);
    QCOMPARE(match->position, position);
    QCOMPARE(match->wrapped, wrapped);
    // Positions are the document's: a cursor over the match holds the text found.
    QTextCursor cursor(&document);
    cursor.setPosition(match->position);
    cursor.setPosition(match->position + match->length, QTextCursor::KeepAnchor);
    QCOMPARE(cursor.selectedText().toCaseFolded(), needle.toCaseFolded());
}

// The finder keeps a copy of the text; forget() makes it look again.
void FindBarTest::aChangedDocumentIsSearchedAnew()
{
    QTextDocument document;
    document.setPlainText(QStringLiteral("first log"));
    TextFinder finder;
    QVERIFY(finder.find(document, QStringLiteral("first"), 0, Direction::Forward));
    document.setPlainText(QStringLiteral("second log"));
    finder.forget();
    QVERIFY(!finder.find(document, QStringLiteral("first"), 0, Direction::Forward));
    QCOMPARE(finder.find(document, QStringLiteral("log"), 0, Direction::Forward)->position, 7);
}

// The bar knows its page only through three functions, so a plain-text control serves as well.
void FindBarTest::worksOnAPlainTextControl()
{
    QWidget window;
    auto *page = new QPlainTextEdit(&window);
    page->setPlainText(QStringLiteral("one\ntwo\nthree"));
    auto *bar = new FindBar([page] { return page->document(); }, [page] { return page->textCursor(); },
                            [page](const QTextCursor &found) { page->setTextCursor(found); }, &window);
    window.show();
    bar->open();
    auto *field = bar->findChild<QLineEdit *>(QStringLiteral("FindText"));
    // The bar searches as each key is typed. "one" and its line end take up 0 to 3, so the first t
    // is at 4.
    QTest::keyClicks(field, QStringLiteral("T"));
    QCOMPARE(page->textCursor().selectedText(), QStringLiteral("t"));
    QCOMPARE(page->textCursor().selectionStart(), 4);
    QTest::keyClicks(field, QStringLiteral("HR"));
    QCOMPARE(page->textCursor().selectedText(), QStringLiteral("thr"));
    // The page's text changes under the bar: the next search sees the new text.
    page->setPlainText(QStringLiteral("three\nthrow"));
    // The new text puts the cursor back at the start, and a match right there counts: 0 first,
    // then 6 on the next Return, just past "three" and its line end.
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(page->textCursor().selectionStart(), 0);
    QTest::keyClick(field, Qt::Key_Return);
    QCOMPARE(page->textCursor().selectionStart(), 6);
    QCOMPARE(bar->statusText(), QString());
}

void FindBarTest::followsAReplacedDocument()
{
    // Declared before the bar, so that it outlives the bar, whose functions hold a reference to
    // it.
    QPlainTextEdit page;
    page.setPlainText(QStringLiteral("old text"));
    FindBar bar([&page] { return page.document(); }, [&page] { return page.textCursor(); },
                [&page](const QTextCursor &found) { page.setTextCursor(found); });
    bar.open();
    auto *field = bar.findChild<QLineEdit *>(QStringLiteral("FindText"));
    QTest::keyClicks(field, QStringLiteral("new"));
    QCOMPARE(bar.statusText(), QStringLiteral("Not found"));
    auto *document = new QTextDocument(&page);
    // QPlainTextEdit refuses a document without this layout and would keep showing the old one.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    document->setPlainText(QStringLiteral("brand new text"));
    page.setDocument(document);
    // The field still holds "new", so this repeats the failed search, now on the document the page
    // returns at this moment.
    bar.findNext();
    QCOMPARE(page.textCursor().selectedText(), QStringLiteral("new"));
    QCOMPARE(bar.statusText(), QString());
}

QTEST_MAIN(FindBarTest)
#include "tst_findbar.moc"
