/*
 * Checks the RTF that RtfWriter::write produces from a QTextDocument, in three ways. One table of
 * sample pages drives two tests: the first compares the output byte for byte with a hand-built
 * expectation, the second passes it through the external unrtf program and compares the text and
 * colours that come back as HTML. Further tests cover a paragraph with two differently styled
 * runs, and a long line that is held in several blocks but must be saved as one paragraph and
 * survive a round trip through RtfReader.
 */
#include "rtfwriter.h"

#include "paragraphslices.h"
#include "rtfreader.h"

#include <QColor>
#include <QFont>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

const QColor Own(0, 128, 0);
const QColor Peer(0, 0, 255);
const QColor Note(128, 128, 128);

struct Line
{
    QString text;
    QColor colour;
};
using Lines = QList<Line>;

// The page as the chat window fills it: its font is the document's default, and each line is a
// paragraph of its own whose text carries the line's colour as its foreground.
void fillPage(QTextDocument &page, const Lines &lines)
{
    // The size reaches the output in half-points, so 10 points here is the \fs20 that paragraph()
    // expects.
    page.setDefaultFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    QTextCursor cursor(&page);
    bool first = true;
    for (const Line &line : lines) {
        // A new document already has one empty block, so a break before the first line would add
        // an empty paragraph at the top.
        if (!first)
            cursor.insertBlock();
        first = false;
        QTextCharFormat format;
        format.setForeground(line.colour);
        cursor.insertText(line.text, format);
    }
}

const QByteArray Header = QByteArrayLiteral(
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}");

QByteArray colourTable(const QList<QColor> &colours)
{
    // The semicolon straight after \colortbl is the empty auto entry with index 0, so the first
    // colour in the list is \cf1.
    QByteArray table = QByteArrayLiteral("{\\colortbl;");
    for (const QColor &colour : colours)
        table += "\\red" + QByteArray::number(colour.red()) + "\\green" + QByteArray::number(colour.green())
            + "\\blue" + QByteArray::number(colour.blue()) + ';';
    return table + '}';
}

QByteArray paragraph(int colourIndex, const QByteArray &text)
{
    // The space after the colour number ends the control word and is not part of the text. Without
    // it, text starting with a digit would be read as part of the index.
    return "\\pard\\plain\\f0\\fs20\\cf" + QByteArray::number(colourIndex) + ' ' + text + "\\par\n";
}

QString longLine()
{
    // The running alphabet makes a piece that is lost or moved show up in the comparison, which a
    // single repeated letter would not.
    QString text;
    for (int i = 0; i < 5000; ++i)
        text += QLatin1Char(char('a' + i % 26));
    return text;
}

// What a third-party RTF reader shows: one entry per paragraph, its text and the colours of its
// visible characters.
struct Shown
{
    QString text;
    // Each colour is listed once, in order of first appearance; a paragraph of only white space
    // has none.
    QList<QColor> colours;
};

QList<Shown> readBackHtml(const QString &html)
{
    QTextDocument shown;
    shown.setHtml(html);
    // Starting with one entry keeps last() valid before any text has been read.
    QList<Shown> paragraphs{Shown{}};
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        if (block != shown.begin())
            paragraphs.append(Shown{});
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QColor colour = fragment.charFormat().foreground().color();
            for (const QChar character : fragment.text()) {
                // Qt turns an HTML line break into this character inside a block, so a paragraph
                // can end here as well as at a block boundary.
                if (character == QChar::LineSeparator) {
                    paragraphs.append(Shown{});
                    continue;
                }
                paragraphs.last().text += character;
                if (!character.isSpace() && !paragraphs.last().colours.contains(colour))
                    paragraphs.last().colours.append(colour);
            }
        }
    }
    // The break after the last paragraph leaves an empty entry behind.
    while (!paragraphs.isEmpty() && paragraphs.last().text.trimmed().isEmpty())
        paragraphs.removeLast();
    // An empty page gives an empty list, matching its zero lines. Empty lines at the end of a page
    // are dropped too, so a sample page must not end with one.
    return paragraphs;
}

} // namespace

class RtfWriterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theSlicesOfALongLineAreOneParagraph();
    void writesThePage_data();
    void writesThePage();
    void thirdPartyReaderShowsTextAndColours_data();
    void thirdPartyReaderShowsTextAndColours();
    void writesEachRunWithItsFontSizeAndStyle();

private:
    // Kept out of the slots so that Qt Test does not run it as a test; both _data functions call
    // it to share the same rows.
    void pages();
};

void RtfWriterTest::pages()
{
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QList<QColor>>("colours");
    // Holds only the paragraphs; writesThePage adds the header, colour table and closing brace
    // around them.
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("empty page") << Lines{} << QList<QColor>{} << QByteArray();
    QTest::newRow("own line") << Lines{{QStringLiteral("hello"), Own}} << QList<QColor>{Own}
                              << paragraph(1, "hello");
    QTest::newRow("peer line") << Lines{{QStringLiteral("Bob: hi there"), Peer}} << QList<QColor>{Peer}
                               << paragraph(1, "Bob: hi there");
    QTest::newRow("system note") << Lines{{QStringLiteral("Connected to: 127.0.0.1"), Note}}
                                 << QList<QColor>{Note} << paragraph(1, "Connected to: 127.0.0.1");
    // Indexes follow first use: note is 1, mine 2, theirs 3, and the last line goes back to 2
    // instead of adding a fourth entry.
    QTest::newRow("three colours, one reused")
        << Lines{{QStringLiteral("note"), Note}, {QStringLiteral("mine"), Own},
                 {QStringLiteral("theirs"), Peer}, {QStringLiteral("mine again"), Own}}
        << QList<QColor>{Note, Own, Peer}
        << paragraph(1, "note") + paragraph(2, "mine") + paragraph(3, "theirs") + paragraph(2, "mine again");
    // A \' escape takes exactly two hex digits, so in \'805 the euro sign is 80 and the 5 is plain
    // text.
    QTest::newRow("accents and euro")
        << Lines{{QStringLiteral("caf\u00e9 \u00fcber na\u00efve \u20ac5 \u00bf"), Own}} << QList<QColor>{Own}
        << paragraph(1, "caf\\'e9 \\'fcber na\\'efve \\'805 \\'bf");
    QTest::newRow("typographic quotes")
        << Lines{{QStringLiteral("\u201cquoted\u201d \u2013 \u2026"), Peer}} << QList<QColor>{Peer}
        << paragraph(1, "\\'93quoted\\'94 \\'96 \\'85");
    // The typed \par must come out as \\par, otherwise a reader would end the paragraph there.
    QTest::newRow("backslash and braces")
        << Lines{{QStringLiteral("a\\b {c} \\par}{"), Own}} << QList<QColor>{Own}
        << paragraph(1, "a\\\\b \\{c\\} \\\\par\\}\\{");
    // The space ends the control word; without it the reader would see \tabb.
    QTest::newRow("tab") << Lines{{QStringLiteral("a\tb"), Own}} << QList<QColor>{Own}
                         << paragraph(1, "a\\tab b");
    QTest::newRow("no Windows-1252 code")
        << Lines{{QStringLiteral("\u03a9 and \u0416"), Peer}} << QList<QColor>{Peer}
        << paragraph(1, "\\u937? and \\u1046?");
    QTest::newRow("above 0x7fff is negative")
        << Lines{{QStringLiteral("\uffe5"), Peer}} << QList<QColor>{Peer} << paragraph(1, "\\u-27?");
    // The character is written as its two UTF-16 surrogates, 0xd83d and 0xde00, each with its own
    // fallback: 55357 - 65536 = -10179 and 56832 - 65536 = -8704.
    QTest::newRow("beyond the BMP")
        << Lines{{QStringLiteral("smile \U0001F600"), Own}} << QList<QColor>{Own}
        << paragraph(1, "smile \\u-10179?\\u-8704?");
    // An empty line's paragraph mark takes the colour of the line before it; a colour that no
    // text uses must not reach the colour table.
    QTest::newRow("empty line between")
        << Lines{{QStringLiteral("mine"), Own}, {QString(), Peer}, {QStringLiteral("mine too"), Own}}
        << QList<QColor>{Own}
        << paragraph(1, "mine") + "\\pard\\plain\\f0\\fs20 \\par\n" + paragraph(1, "mine too");
    QTest::newRow("long line") << Lines{{longLine(), Note}} << QList<QColor>{Note}
                               << paragraph(1, longLine().toLatin1());
}

void RtfWriterTest::writesThePage_data()
{
    pages();
}

void RtfWriterTest::writesThePage()
{
    QFETCH(Lines, lines);
    QFETCH(QList<QColor>, colours);
    QFETCH(QByteArray, body);

    QTextDocument page;
    fillPage(page, lines);
    // The colour table holds exactly the colours the lines use, each once, after the auto entry.
    QCOMPARE(RtfWriter::write(page), Header + colourTable(colours) + '\n' + body + "}\n");
}

void RtfWriterTest::thirdPartyReaderShowsTextAndColours_data()
{
    pages();
}

void RtfWriterTest::thirdPartyReaderShowsTextAndColours()
{
    QFETCH(Lines, lines);
    const QString unrtf = QStandardPaths::findExecutable(QStringLiteral("unrtf"));
    if (unrtf.isEmpty())
        QSKIP("unrtf is not installed");

    QTextDocument page;
    fillPage(page, lines);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fileName = folder.filePath(QStringLiteral("log.cfl"));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(RtfWriter::write(page));
    // Closing flushes the buffered bytes to disk before the other process opens the file.
    file.close();

    QProcess reader;
    reader.start(unrtf, {QStringLiteral("--html"), fileName});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    const QList<Shown> shown = readBackHtml(QString::fromUtf8(reader.readAllStandardOutput()));

    QCOMPARE(shown.size(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString expected = lines.at(i).text;
        // HTML shows a tab as white space.
        expected.replace(QLatin1Char('\t'), QLatin1Char(' '));
        // HTML folds runs of white space, so both sides are folded before comparing.
        QCOMPARE(shown.at(i).text.simplified(), expected.simplified());
        // Each line has a single colour, so any second colour is an error; an empty line has no
        // visible character to carry one.
        const QList<QColor> visible =
            expected.isEmpty() ? QList<QColor>{} : QList<QColor>{lines.at(i).colour};
        QCOMPARE(shown.at(i).colours, visible);
    }
}

// Both runs share one paragraph, so \pard appears once, while the second \plain clears the first
// run's formatting before the new font, size and styles. The size 12.5 checks half-points: 12.5 *
// 2 = 25.
void RtfWriterTest::writesEachRunWithItsFontSizeAndStyle()
{
    QTextDocument page;
    page.setDefaultFont(QFont(QStringLiteral("MS Sans Serif"), 10));
    QTextCursor cursor(&page);
    QTextCharFormat plain;
    plain.setForeground(Own);
    cursor.insertText(QStringLiteral("plain "), plain);
    QTextCharFormat styled;
    styled.setForeground(Peer);
    styled.setFontFamilies({QStringLiteral("Courier New")});
    styled.setFontPointSize(12.5);
    styled.setFontWeight(QFont::Bold);
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    cursor.insertText(QStringLiteral("styled"), styled);

    QCOMPARE(RtfWriter::write(page),
             QByteArrayLiteral("{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl"
                               "{\\f0\\fswiss\\fcharset0 MS Sans Serif;}{\\f1\\fmodern\\fcharset0 Courier New;}}"
                               "{\\colortbl;\\red0\\green128\\blue0;\\red0\\green0\\blue255;}\n"
                               "\\pard\\plain\\f0\\fs20\\cf1 plain \\plain\\f1\\fs25\\cf2\\b\\i\\ul styled\\par\n}\n"));
}

// A long line held in slices on the page is saved as the one line it is.
void RtfWriterTest::theSlicesOfALongLineAreOneParagraph()
{
    const QString longLine = QString(10000, u'y');
    QTextDocument document;
    QTextCharFormat blue;
    blue.setForeground(QColor(0, 0, 255));
    ParagraphSlices::Inserter(QTextCursor(&document)).insert(QStringLiteral("short\n") + longLine + QStringLiteral("\nend"), blue);
    // Three lines would fill just three blocks, so more than three proves that the long line
    // really was sliced and the checks below mean something.
    QVERIFY(document.blockCount() > 3);

    const QByteArray rtf = RtfWriter::write(document);
    QCOMPARE(rtf.count("\\pard"), 3);
    // The newline is part of the pattern because a bare \par would also match the start of every
    // \pard.
    QCOMPARE(rtf.count("\\par\n"), 3);
    QVERIFY(rtf.contains("\\cf1 short\\par\n"));
    QVERIFY(rtf.contains("\\cf1 end\\par\n"));

    QTextDocument read;
    RtfReader::load(&read, rtf);
    // Slices are separate blocks, and toPlainText puts a newline between blocks, so any slices
    // must be joined before the text is compared.
    ParagraphSlices::join(&read);
    QCOMPARE(read.toPlainText(), QStringLiteral("short\n") + longLine + QStringLiteral("\nend"));
}

// Fonts and text documents need a GUI application object, which this macro creates. The moc
// include follows because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(RtfWriterTest)
#include "tst_rtfwriter.moc"
