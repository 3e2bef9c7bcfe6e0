/*
 * Feeds byte strings and fixture files to RtfReader and compares the resulting QTextDocument with
 * tables of expected text, colours, alignments and fonts. Small helpers turn a document into plain
 * lists, one entry per block, so that a failed compare prints readable values. Other tests check
 * that a load done in short steps, or a file read stretch by stretch from resume points, gives
 * what one whole load gives. Long paragraphs are held as several blocks, which
 * ParagraphSlices::join puts together again before text is compared. The rows of load_data() also
 * feed the stretch test, so a row added there runs in both.
 */
#include "rtfreader.h"
#include "paragraphslices.h"
#include "rtfwriter.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <memory>

using RtfReader::Format;

namespace {

// The colour of a block as a name: "#rrggbb", "auto" (no foreground), "mixed", or "" when empty.
QString colourOf(const QTextBlock &block)
{
    QString colour;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // Blanks show no colour, so a space between two coloured words does not make the block
        // "mixed". A block of nothing but spaces gives "", as an empty one does.
        if (!fragment.isValid() || fragment.text().trimmed().isEmpty())
            continue;
        const QBrush brush = fragment.charFormat().foreground();
        // No brush at all is "auto"; black that was set explicitly is "#000000". The two look
        // alike on a page but are told apart here.
        const QString name = brush.style() == Qt::NoBrush ? QStringLiteral("auto")
                                                          : brush.color().name();
        // The first visible run sets the name and any later run that differs ends the search: "See
        // " is auto, "the site" is #000080, so the block is "mixed".
        if (colour.isEmpty())
            colour = name;
        else if (colour != name)
            return QStringLiteral("mixed");
    }
    return colour;
}

QStringList blocksOf(const QTextDocument &document)
{
    // A document always has at least one block, so an empty one gives a list of one empty string.
    // That is why the rows for empty input expect QStringList{""}.
    QStringList blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        blocks.append(block.text());
    return blocks;
}

QStringList coloursOf(const QTextDocument &document)
{
    QStringList colours;
    // One entry per block, empty blocks included, so the list lines up with blocksOf() index by
    // index.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        colours.append(colourOf(block));
    return colours;
}

QList<int> alignmentsOf(const QTextDocument &document)
{
    QList<int> alignments;
    // The mask drops the vertical bits. A block whose format sets no alignment reports AlignLeft,
    // so left does not have to be set by the reader to be seen here.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        alignments.append(int(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask));
    return alignments;
}

// The format of the first fragment whose text contains `text`.
QTextCharFormat formatOfText(const QTextDocument &document, const QString &text)
{
    // The text has to lie within one fragment: words that a change of format cuts in two are not
    // found. Without a match the result is a default format, which a check for "not bold" would
    // accept, so look for text that is surely there.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text))
                return it.fragment().charFormat();
        }
    }
    return QTextCharFormat();
}

QString family(const QTextCharFormat &format)
{
    // Only the first family counts. A format without any gives an empty string, which the rows use
    // to say that no font was set.
    const QStringList families = format.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.constFirst();
}

QByteArray fixture(const QString &name)
{
    // The directory is a string literal set by the build, joined to "/rtf/" when compiled. A file
    // that cannot be opened gives empty bytes, which fixtures() tells apart from a bad load by
    // checking for them first.
    QFile file(QStringLiteral(CONFABO_FIXTURES_DIR "/rtf/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// A log as the chat program writes one: the page font, three colours, one paragraph per line.
const QByteArray kLogHeader = QByteArrayLiteral(
    "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}}\r\n"
    "{\\colortbl ;\\red0\\green128\\blue0;\\red0\\green0\\blue255;\\red128\\green128\\blue128;}\r\n"
    "\\viewkind4\\uc1\\pard");

} // namespace

// QTest runs each private slot as a test and calls the slot of the same name with _data first to
// fill its table. A _data slot without its partner would never be used, so the two names have to
// change together.
class TestRtfReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void load_data();
    void load();
    void aLongParagraphIsHeldInSlices();
    void slicesNeverSplitACharacter_data();
    void slicesNeverSplitACharacter();
    void plainTextInSlices_data();
    void plainTextInSlices();
    void loadingInSlicesGivesTheSameDocument_data();
    void loadingInSlicesGivesTheSameDocument();
    void stretchesReadAsInTheWholeFile_data();
    void stretchesReadAsInTheWholeFile();
    void deepGroups_data();
    void deepGroups();
    void characterFormat_data();
    void characterFormat();
    void alignment_data();
    void alignment();
    void fixtures_data();
    void fixtures();
    void fixtureFormats();
    void replacesContent();
    void plainTextHasDefaultFormat();
    void plainTextEncodingsAndControls_data();
    void plainTextEncodingsAndControls();
    void roundTrip_data();
    void roundTrip();
};

void TestRtfReader::load_data()
{
    QTest::addColumn<QByteArray>("data");
    // Format travels as an int and load() casts the result to match, so the enum needs no handling
    // of its own in the table.
    QTest::addColumn<int>("format");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QStringList>("colours"); // empty: not checked

    const int rtf = int(Format::Rtf);
    const int plain = int(Format::PlainText);
    const QString a = QStringLiteral("auto");

    // Three \par marks make three blocks: the last mark ends its paragraph and does not open a
    // fourth. \cf counts from the empty entry at the front of the header's colour table, so \cf1
    // is 0,128,0, or #008000.
    QTest::newRow("conversation log")
        << kLogHeader + "\\cf1\\f0\\fs20 hello\\par\r\n\\cf2\\f0\\fs20 User: hi\\par\r\n"
                        "\\cf3\\f0\\fs20 Connected from: 127.0.0.1\\par\r\n}\r\n"
        << rtf << QStringList{"hello", "User: hi", "Connected from: 127.0.0.1"}
        << QStringList{"#008000", "#0000ff", "#808080"};
    // A log whose lines share one colour is still one block per line.
    QTest::newRow("log lines of one colour")
        << kLogHeader + "\\cf1\\f0\\fs20 one\\par\\cf1\\f0\\fs20 two\\par\\cf1\\f0\\fs20 three\\par}"
        << rtf << QStringList{"one", "two", "three"}
        << QStringList{"#008000", "#008000", "#008000"};
    // A list of one empty string is not an empty list, so the colours are checked here too: one
    // block, with nothing coloured in it.
    QTest::newRow("empty log") << kLogHeader + "\\f0\\fs20\\par}" << rtf << QStringList{""}
                               << QStringList{""};
    // The starred generator group must leave no text behind. The escapes E9 and 80 are read as
    // Windows-1252: e with acute, and the euro sign.
    QTest::newRow("editor style with generator")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fswiss\\fcharset0 "
                      "Arial;}}\r\n{\\*\\generator Msftedit 5.41.21.2510;}\\viewkind4\\uc1\\pard\\f0\\fs20 "
                      "Caf\\'e9 \\'80 5\\par\r\n}\r\n")
        << rtf << QStringList{"Caf\u00e9 \u20ac 5"} << QStringList{a};
    // Everything between the font table and \pard describes the document. If one of these groups
    // were read as text, its words would show before "Body text".
    QTest::newRow("word style stylesheet info rsid")
        << QByteArray("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}{\\stylesheet{\\s0 "
                      "Normal;}{\\*\\cs10 Default Paragraph Font;}}{\\info{\\title A title}{\\author "
                      "Someone}}{\\*\\rsidtbl \\rsid123\\rsid456}{\\*\\latentstyles\\lsdstimax376{\\lsdlockedexcept "
                      "Normal;}}{\\*\\themedata 504b0304}{\\*\\colorschememapping 3c3f786d6c}"
                      "{\\*\\datastore 0105}{\\*\\xmlnstbl {\\xmlns1 http://x}}\\pard\\plain\\s0 Body text\\par}")
        << rtf << QStringList{"Body text"} << QStringList{a};
    QTest::newRow("header footer info skipped")
        << QByteArray("{\\rtf1{\\header head}{\\footer foot}{\\headerl h}{\\footerf f}body}") << rtf
        << QStringList{"body"} << QStringList{};
    QTest::newRow("unicode with fallback")
        << QByteArray("{\\rtf1\\ansi \\u1055?\\u1088?, \\u-255?}") << rtf
        << QStringList{QString::fromUtf8("\u041f\u0440, \uff01")} << QStringList{};
    QTest::newRow("uc2 skips two hex bytes")
        << QByteArray("{\\rtf1\\ansi\\uc2\\u20320\\'c4\\'e3 ok}") << rtf
        << QStringList{QString::fromUtf8("\u4f60 ok")} << QStringList{};
    // The space only ends the control word. With no fallback to skip, the x is text.
    QTest::newRow("uc0 has no fallback") << QByteArray("{\\rtf1\\uc0\\u233 x}") << rtf
                                          << QStringList{QString::fromUtf8("\u00e9x")} << QStringList{};
    // The fallback count belongs to the group: a \uc inside a group ends with it.
    QTest::newRow("uc scoped by group")
        << QByteArray("{\\rtf1\\uc1{\\uc2\\u233 xx}\\u233 xy}") << rtf
        << QStringList{QString::fromUtf8("\u00e9\u00e9y")} << QStringList{};
    // Three fallback characters are due but the group closes first. The brace ends the skipping,
    // so the x outside is kept.
    QTest::newRow("fallback ends at a brace")
        << QByteArray("{\\rtf1\\uc3 {\\u233}x}") << rtf << QStringList{QString::fromUtf8("\u00e9x")}
        << QStringList{};
    // \emdash is the first fallback character and the escaped 41 the second. Neither shows, and B
    // is text again.
    QTest::newRow("control word counts as one fallback character")
        << QByteArray("{\\rtf1\\uc2\\u233\\emdash\\'41B}") << rtf
        << QStringList{QString::fromUtf8("\u00e9B")} << QStringList{};
    QTest::newRow("surrogate pair")
        << QByteArray("{\\rtf1 \\u-10179?\\u-8704?!}") << rtf
        << QStringList{QString::fromUtf8("\U0001F600!")} << QStringList{};
    // 55357 is D83D, a first half whose second never comes. It becomes U+FFFD, so that no broken
    // text gets into the document.
    QTest::newRow("lone surrogate") << QByteArray("{\\rtf1 a\\u55357?b}") << rtf
                                    << QStringList{QString::fromUtf8("a\ufffdb")} << QStringList{};
    // The optional hyphen, \-, leaves nothing behind: "b\-c" reads "bc". The other signs become
    // characters, such as U+00A0 for \~ and U+2011 for \_.
    QTest::newRow("symbols and escapes")
        << QByteArray("{\\rtf1 a\\~b\\-c\\_d \\\\ \\{ \\}\\emdash\\endash\\bullet\\lquote\\rquote"
                      "\\ldblquote\\rdblquote}")
        << rtf
        << QStringList{QString::fromUtf8(
               "a\u00a0bc\u2011d \\ { }\u2014\u2013\u2022\u2018\u2019\u201c\u201d")}
        << QStringList{};
    // Line ends in the source only break up the file. "par" without a backslash is text, and only
    // the real \par starts a new block.
    QTest::newRow("cr lf in source ignored")
        << QByteArray("{\\rtf1 one\r\ntwo\npar\\par three}") << rtf
        << QStringList{"onetwopar", "three"} << QStringList{};
    QTest::newRow("backslash newline is a paragraph")
        << QByteArray("{\\rtf1 one\\\ntwo}") << rtf << QStringList{"one", "two"} << QStringList{};
    // \line breaks the line within its paragraph, so the result is one block with U+2028 inside
    // and not two blocks.
    QTest::newRow("line and tab")
        << QByteArray("{\\rtf1 a\\line b\\tab c\\par}") << rtf
        << QStringList{QStringLiteral("a") + QChar(QChar::LineSeparator) + QStringLiteral("b\tc")}
        << QStringList{};
    // Two marks in a row leave an empty block between them, but the last mark adds none at the
    // end.
    QTest::newRow("empty paragraphs") << QByteArray("{\\rtf1 a\\par\\par b\\par}") << rtf
                                      << QStringList{"a", "", "b"} << QStringList{};
    // Only the result group of a field shows; the link's address must not. Its blue run among
    // uncoloured text is what makes the colour "mixed".
    QTest::newRow("field shows its result")
        << QByteArray("{\\rtf1{\\colortbl;\\red0\\green0\\blue128;}See {\\field{\\*\\fldinst HYPERLINK "
                      "\"http://example.org/\"}{\\fldrslt {\\ul\\cf1 the site}}} now}")
        << rtf << QStringList{"See the site now"} << QStringList{"mixed"};
    // Here the instruction has no star, so it has to be skipped by its own name and not by the
    // rule for unknown starred groups.
    QTest::newRow("field with plain fldinst")
        << QByteArray("{\\rtf1 page {\\field{\\fldinst PAGE}{\\fldrslt 3}}}") << rtf
        << QStringList{"page 3"} << QStringList{};
    // Picture data is hex digits that would otherwise show as text. It has to go in all three
    // wrappings: bare, inside \shppict and inside \nonshppict.
    QTest::newRow("pict with hex data")
        << QByteArray("{\\rtf1 a{\\pict\\wmetafile8\\picw10\\pich10 0100090000035a00\r\n0000}b"
                      "{\\*\\shppict{\\pict\\pngblip 89504e47}}{\\nonshppict{\\pict 00ff}}c}")
        << rtf << QStringList{"abc"} << QStringList{};
    // An object's \result goes too, unlike a field's result, which is shown.
    QTest::newRow("object skipped")
        << QByteArray("{\\rtf1 a{\\object\\objemb{\\*\\objclass Paint}{\\*\\objdata 0102}{\\result x}}b}")
        << rtf << QStringList{"ab"} << QStringList{};
    // Binary data may hold braces: they must not end the skipped group.
    QTest::newRow("bin inside skipped group")
        << QByteArray("{\\rtf1 a{\\*\\blob\\bin4 }}{{}b\\par}") << rtf << QStringList{"ab"}
        << QStringList{};
    // The space ends \bin3 and the next three bytes, x}y, are data. The brace among them closes
    // nothing, and the b after them is text.
    QTest::newRow("bin in text") << QByteArray("{\\rtf1 a\\bin3 x}yb}") << rtf
                                 << QStringList{"ab"} << QStringList{};
    // The star says that a reader which does not know the word may skip the whole group, nested
    // groups included.
    QTest::newRow("starred unknown destination")
        << QByteArray("{\\rtf1 a{\\*\\unknownthing secret {nested}}b}") << rtf
        << QStringList{"ab"} << QStringList{};
    QTest::newRow("unknown control words ignored")
        << QByteArray("{\\rtf1 \\viewkind4\\sl276\\slmult1 a\\nosuchword12 b}") << rtf
        << QStringList{"ab"} << QStringList{};
    // Hiding ends either with the group that turned it on, or with \v0: b shows after the first, d
    // after the second.
    QTest::newRow("hidden text") << QByteArray("{\\rtf1 a{\\v hidden}b\\v c\\v0 d}") << rtf
                                 << QStringList{"abd"} << QStringList{};
    // A cell's end becomes a tab only between cells. After the last one the row ends the block, so
    // there is no tab behind B.
    QTest::newRow("table cells")
        << QByteArray("{\\rtf1\\trowd\\cellx100\\cellx200\\pard\\intbl A\\cell B\\cell\\row\\pard after\\par}")
        << rtf << QStringList{"A\tB", "after"} << QStringList{};
    QTest::newRow("list text")
        << QByteArray("{\\rtf1{\\listtext\\pard\\plain \\u8226\\'95\\tab}item\\par}") << rtf
        << QStringList{QString::fromUtf8("\u2022\titem")} << QStringList{};
    QTest::newRow("ansicpg1251")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}") << rtf
        << QStringList{QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442")} << QStringList{};
    // The character set belongs to the font: CF is a Cyrillic letter while \f1 is on, and E9 is
    // read as Windows-1252 once \f0 is back.
    QTest::newRow("fcharset of the font")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Arial Cyr;}}"
                      "\\f1 \\'cf\\f0 \\'e9}")
        << rtf << QStringList{QString::fromUtf8("\u041f\u00e9")} << QStringList{};
    // In this code page two bytes make one character, so the reader has to hold the first escape
    // until the second has come. The x after them is a single byte again.
    QTest::newRow("double byte code page")
        << QByteArray("{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0x}") << rtf
        << QStringList{QString::fromUtf8("\u3042x")} << QStringList{};
    // An unknown code page must not lose the text: 80 reads as the euro sign, its place in
    // Windows-1252.
    QTest::newRow("unknown code page reads as 1252")
        << QByteArray("{\\rtf1\\ansi\\ansicpg9999 \\'80}") << rtf << QStringList{QString::fromUtf8("\u20ac")}
        << QStringList{};
    QTest::newRow("8-bit bytes in 1252") << QByteArray("{\\rtf1 Caf\xe9 \x80}") << rtf
                                         << QStringList{QString::fromUtf8("Caf\u00e9 \u20ac")}
                                         << QStringList{};
    QTest::newRow("cf0 is the automatic colour")
        << QByteArray("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 red\\par\\cf0 auto\\par}")
        << rtf << QStringList{"red", "auto"} << QStringList{"#ff0000", a};
    // Without the empty first entry, number 0 is a real colour. It stands for automatic only where
    // the table leaves it empty.
    QTest::newRow("colour table without automatic entry")
        << QByteArray("{\\rtf1{\\colortbl\\red255\\green0\\blue0;}\\cf0 red}") << rtf
        << QStringList{"red"} << QStringList{"#ff0000"};
    // Number 7 in a table of one entry is outside it and gives the automatic colour, not a read
    // past the end.
    QTest::newRow("colour index past the table")
        << QByteArray("{\\rtf1{\\colortbl;}\\cf7 x}") << rtf << QStringList{"x"} << QStringList{a};
    // The \par inside the inner group ends the blue block there. After the brace \cf1 is in force
    // again without being repeated.
    QTest::newRow("group restores colour")
        << QByteArray("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\\cf1 "
                      "{\\cf2 blue\\par}red\\par}")
        << rtf << QStringList{"blue", "red"} << QStringList{"#0000ff", "#ff0000"};
    QTest::newRow("plain resets colour")
        << QByteArray("{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\cf1 a\\par\\plain b}") << rtf
        << QStringList{"a", "b"} << QStringList{"#ff0000", a};
    // The document is filled with plain insertions, so tags and entities have to come out as they
    // stand in the file.
    QTest::newRow("markup in rtf shows literally")
        << QByteArray("{\\rtf1 <b>x</b> &amp;}") << rtf << QStringList{"<b>x</b> &amp;"}
        << QStringList{};
    QTest::newRow("empty rtf") << QByteArray("{\\rtf1}") << rtf << QStringList{""} << QStringList{};

    // Broken and hostile input: shown as far as it could be read, never a crash or a hang.
    QTest::newRow("truncated mid group")
        << QByteArray("{\\rtf1 {\\fonttbl{\\f0 Arial;}}\\f0 one\\par {\\b two") << rtf
        << QStringList{"one", "two"} << QStringList{};
    // The cut falls inside the table, so the half-read font name must not end up on the page.
    QTest::newRow("truncated in font table")
        << QByteArray("{\\rtf1 {\\fonttbl{\\f0 Ari") << rtf << QStringList{""} << QStringList{};
    // An escape with one digit is incomplete and dropped; the text before it stays.
    QTest::newRow("truncated hex escape") << QByteArray("{\\rtf1 ab\\'4") << rtf
                                          << QStringList{"ab"} << QStringList{};
    // The first of the two braces closes the document. What follows it, "three" included, lies
    // outside and is not read.
    QTest::newRow("extra closing brace ends the document")
        << QByteArray("{\\rtf1 one\\par two}} three}") << rtf << QStringList{"one", "two"}
        << QStringList{};
    {
        // Groups deeper than the bound share one state; their text and the text after them stay.
        QByteArray deep = "{\\rtf1 a";
        // Opened and closed again, so this also checks that the closing braces are counted past
        // the bound: were they not, the group of the document would end early and b would be lost.
        deep += QByteArray(100000, '{') + "x" + QByteArray(100000, '}') + "b}";
        QTest::newRow("100000 nested groups") << deep << rtf << QStringList{"axb"} << QStringList{};
        // The same depth without closing braces: the end of the data comes while all those groups
        // are still open.
        QByteArray unclosed = "{\\rtf1 a" + QByteArray(100000, '{') + "x";
        QTest::newRow("100000 unclosed groups") << unclosed << rtf << QStringList{"ax"}
                                                << QStringList{};
        // The same text at a depth where every group still has a state of its own, to set beside
        // the two rows above.
        QByteArray shallow = "{\\rtf1 a";
        shallow += QByteArray(900, '{') + "x" + QByteArray(900, '}') + "b}";
        QTest::newRow("900 nested groups") << shallow << rtf << QStringList{"axb"} << QStringList{};
    }
    // The count is far larger than what is left, so it takes the rest of the data and stops there.
    // No memory may be claimed on the strength of the number.
    QTest::newRow("bin999999999") << QByteArray("{\\rtf1 a\\bin999999999 bcd}") << rtf
                                  << QStringList{"a"} << QStringList{};
    // A negative count is taken as no data at all, and the reader goes on with b.
    QTest::newRow("negative bin") << QByteArray("{\\rtf1 a\\bin-5 b}") << rtf << QStringList{"ab"}
                                  << QStringList{};
    QTest::newRow("100-digit parameters")
        << QByteArray("{\\rtf1 a\\fs" + QByteArray(100, '9') + " b\\cf" + QByteArray(100, '9')
                      + " c\\u" + QByteArray(100, '9') + "?d\\uc" + QByteArray(100, '9') + " e}")
        << rtf << QStringList{QString::fromUtf8("abc\ufffdde")} << QStringList{};
    // A word of 5,000 letters is unknown and is passed over like a short one; its letters do not
    // show.
    QTest::newRow("very long control word")
        << QByteArray("{\\rtf1 a\\" + QByteArray(5000, 'x') + " b}") << rtf << QStringList{"ab"}
        << QStringList{};
    QTest::newRow("lone backslash at the end") << QByteArray("{\\rtf1 abc\\") << rtf
                                               << QStringList{"abc"} << QStringList{};
    // U+2029 and U+FDD0 have a meaning of their own inside a QTextDocument and would break its
    // structure. So 8233 becomes a line separator, 13 and 0 are dropped, and -1 (U+FFFF) and -560
    // (U+FDD0) become U+FFFD.
    QTest::newRow("structure characters from u")
        << QByteArray("{\\rtf1 a\\u8233?b\\u13?\\u0?\\u-1?\\u-560?c}") << rtf
        << QStringList{QStringLiteral("a") + QChar(QChar::LineSeparator)
                       + QString::fromUtf8("b\ufffd\ufffdc")}
        << QStringList{};

    // Code pages as word processors read them.
    QTest::newRow("fcharset0 is 1252 in a Japanese document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg932\\deff0{\\fonttbl{\\f0\\froman\\fcharset0 Century;}"
                      "{\\f1\\fnil\\fcharset128 MS Mincho;}}\\f0 \\'93quoted\\'94\\'85 \\f1 \\'82\\'a0}")
        << rtf << QStringList{QString::fromUtf8("\u201cquoted\u201d\u2026 \u3042")} << QStringList{};
    QTest::newRow("fcharset0 is 1252 in a Big5 document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg950{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
                      "{\\f1\\fnil\\fcharset136 PMingLiU;}}\\f1 \\'a4\\'a4\\f0 \\'a9 2020}")
        << rtf << QStringList{QString::fromUtf8("\u4e2d\u00a9 2020")} << QStringList{};
    // Character set 1 means "the default", so the document's own code page decides: CF is Cyrillic
    // in 1251.
    QTest::newRow("fcharset1 follows the document")
        << QByteArray("{\\rtf1\\ansi\\ansicpg1251{\\fonttbl{\\f0\\fcharset1 Arial;}}\\f0 \\'cf}") << rtf
        << QStringList{QString::fromUtf8("\u041f")} << QStringList{};
    // The font names no character set, so the Japanese code page of the Mac document applies and
    // each two bytes make one character.
    QTest::newRow("mac japanese document")
        << QByteArray("{\\rtf1\\mac\\ansicpg10001\\deff0{\\fonttbl{\\f0\\fnil Osaka;}}\\f0 \\'82\\'a0\\'82\\'a2}")
        << rtf << QStringList{QString::fromUtf8("\u3042\u3044")} << QStringList{};
    // The Mac's Cyrillic page is not 1251: the first letter here is 8F, while the Windows row
    // above has it at CF.
    QTest::newRow("mac cyrillic font")
        << QByteArray("{\\rtf1\\mac{\\fonttbl{\\f0\\fnil\\fcharset89 Lucida Grande CY;}}\\f0 "
                      "\\'8f\\'f0\\'e8\\'e2\\'e5\\'f2}")
        << rtf << QStringList{QString::fromUtf8("\u041f\u0440\u0438\u0432\u0435\u0442")} << QStringList{};
    // Both letters depend on the font's character set: 81 is U+0100 here, which Windows-1252 does
    // not have at all.
    QTest::newRow("mac central european font")
        << QByteArray("{\\rtf1\\mac{\\fonttbl{\\f0\\fnil\\fcharset88 Geneva CE;}}\\f0 \\'80\\'81}") << rtf
        << QStringList{QString::fromUtf8("\u00c4\u0100")} << QStringList{};
    QTest::newRow("mac greek document")
        << QByteArray("{\\rtf1\\mac\\ansicpg10006 \\'e1\\'e2\\'e7}") << rtf
        << QStringList{QString::fromUtf8("\u03b1\u03b2\u03b3")} << QStringList{};
    QTest::newRow("mac turkish document")
        << QByteArray("{\\rtf1\\mac\\ansicpg10081 \\'da}") << rtf
        << QStringList{QString::fromUtf8("\u011e")} << QStringList{};

    // Word's nested-table fallback is read past: nested cells are read where they are.
    QTest::newRow("nonesttables skipped")
        << QByteArray("{\\rtf1\\trowd\\cellx4000\\pard\\intbl\\itap2 inner\\nestcell{\\*\\nesttableprops"
                      "\\trowd\\cellx2000\\nestrow}{\\nonesttables\\par inner\\par}\\pard\\intbl\\itap1"
                      "\\cell\\row\\pard after\\par}")
        << rtf << QStringList{"inner", "after"} << QStringList{};

    // The Symbol font's characters.
    const QByteArray symbolFonts = "{\\fonttbl{\\f0\\froman Times New Roman;}"
                                   "{\\f3\\froman\\fcharset2 Symbol;}}";
    // In this font the letters a, b and g stand for alpha, beta and gamma, and B7 for the bullet.
    // After \f0 come two spaces: one ends the control word and the other is text.
    QTest::newRow("symbol font greek and bullet")
        << "{\\rtf1\\deff0" + symbolFonts + "x \\f3 abg\\'b7\\f0  y}" << rtf
        << QStringList{QString::fromUtf8("x \u03b1\u03b2\u03b3\u2022 y")} << QStringList{};
    // The character set wins over the name: with set 0 these are ordinary letters, whatever the
    // font is called.
    QTest::newRow("font named symbol with a text character set")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fnil\\fcharset0 Symbol;}}\\f0 abc}") << rtf
        << QStringList{"abc"} << QStringList{};
    // With no character set given the name decides, so c becomes chi.
    QTest::newRow("symbol font without a character set")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\ftech Symbol;}}\\f0 abc}") << rtf
        << QStringList{QString::fromUtf8("\u03b1\u03b2\u03c7")} << QStringList{};
    // 65536 - 3913 is F0B7 and 65536 - 3999 is F061: the font's codes B7 and 61 moved into the
    // private range. They have to be mapped back to a bullet and an alpha, or the page would show
    // empty boxes.
    QTest::newRow("symbol font as private-use unicode")
        << "{\\rtf1\\deff0" + symbolFonts + "\\f3\\u-3913\\'b7\\u-3999\\'61\\f0 !}" << rtf
        << QStringList{QString::fromUtf8("\u2022\u03b1!")} << QStringList{};
    // The result is empty, so the character has to be made from the instruction: 183 is B7, the
    // bullet in the Symbol font.
    QTest::newRow("symbol field with empty result")
        << "{\\rtf1\\deff0" + symbolFonts + "a{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\" \\\\s 10}"
                                            "{\\fldrslt }}b}"
        << rtf << QStringList{QString::fromUtf8("a\u2022b")} << QStringList{};
    // Here there is no result group at all, and the instruction sits one group deeper. Code 97 is
    // the letter a, shown as alpha.
    QTest::newRow("word 97 symbol field without result")
        << "{\\rtf1\\deff0" + symbolFonts + "a{\\field{\\*\\fldinst {\\insrsid1  SYMBOL 97 \\\\f "
                                            "\"Symbol\" \\\\s 12}}}b}"
        << rtf << QStringList{QString::fromUtf8("a\u03b1b")} << QStringList{};
    // With the u switch the number is a Unicode value and not a place in a font: 8364 is U+20AC.
    QTest::newRow("symbol field as unicode")
        << QByteArray("{\\rtf1 a{\\field{\\*\\fldinst SYMBOL 8364 \\\\u}{\\fldrslt }}b}") << rtf
        << QStringList{QString::fromUtf8("a\u20acb")} << QStringList{};
    // A result that has text wins; the character made from the instruction must not be added to
    // it.
    QTest::newRow("symbol field keeps its stored result")
        << "{\\rtf1\\deff0" + symbolFonts + "a{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\"}"
                                            "{\\fldrslt X}}b}"
        << rtf << QStringList{"aXb"} << QStringList{};
    // The pictures of this font have no mapping here, and showing code 252 as a letter would be
    // wrong, so nothing is put in its place.
    QTest::newRow("symbol field of a picture font shows nothing")
        << QByteArray("{\\rtf1 a{\\field{\\*\\fldinst SYMBOL 252 \\\\f \"Wingdings\"}{\\fldrslt }}b}")
        << rtf << QStringList{"ab"} << QStringList{};
    // The made-up character takes the hidden state that holds at the field, just as text there
    // would.
    QTest::newRow("hidden symbol field stays hidden")
        << "{\\rtf1\\deff0" + symbolFonts + "a{\\v{\\field{\\*\\fldinst SYMBOL 183 \\\\f \"Symbol\"}"
                                            "{\\fldrslt }}}b}"
        << rtf << QStringList{"ab"} << QStringList{};

    // Destinations to skip, also where the file is damaged.
    QTest::newRow("skip mark that lost its backslash")
        << QByteArray("{\\rtf1 a{*\\themedata 504b030414000600}{*\\colorschememapping 3c3f786d6c}b}")
        << rtf << QStringList{"ab"} << QStringList{};
    // The star still marks the group when another control word comes before it.
    QTest::newRow("skip mark after other words")
        << QByteArray("{\\rtf1 a{\\lang1033\\*\\unknowndestination secret {nested}}b}") << rtf
        << QStringList{"ab"} << QStringList{};
    // List definitions outside their table hold label text such as the escaped B7 and names such
    // as "Bullets;". None of it may reach the page.
    QTest::newRow("stray list definition")
        << QByteArray("{\\rtf1 a{\\list\\listtemplateid1{\\listlevel\\levelnfc23{\\leveltext\\'01\\'b7;}"
                      "{\\levelnumbers;}}{\\listname Bullets;}\\listid7}"
                      "{\\listoverride\\listid7\\listoverridecount0\\ls1}b}")
        << rtf << QStringList{"ab"} << QStringList{};
    // The counterpart of the lost backslash: a star is taken for a skip mark only before a word
    // that names a destination. \b does not, so the star in front of it is text like the other
    // two.
    QTest::newRow("star alone in a group is text")
        << QByteArray("{\\rtf1 a{*}b{* c}{*\\b d}}") << rtf << QStringList{"a*b* c*d"} << QStringList{};

    // Lists numbered from the list table where paragraphs carry no label of their own.
    const QByteArray lists =
        "{\\*\\listtable{\\list\\listtemplateid1\\listhybrid{\\listlevel\\levelnfc23\\levelnfcn23"
        "\\levelfollow0\\levelstartat1{\\leveltext\\leveltemplateid2\\'01\\u-3913 ?;}{\\levelnumbers;}"
        "\\f3\\fi-360\\li720}{\\listname ;}\\listid10}"
        "{\\list\\listtemplateid3{\\listlevel\\levelnfc0\\levelstartat1{\\leveltext\\'02\\'00.;}"
        "{\\levelnumbers\\'01;}}{\\listlevel\\levelnfc4\\levelstartat1\\levelfollow1{\\leveltext\\'03"
        "\\'00.\\'01;}{\\levelnumbers\\'01\\'03;}}{\\listlevel\\levelnfc2\\levelstartat3\\levelfollow2"
        "{\\leveltext\\'02\\'02);}}\\listid20}}"
        "{\\*\\listoverridetable{\\listoverride\\listid10\\listoverridecount0\\ls1}"
        "{\\listoverride\\listid20\\listoverridecount0\\ls2}}";
    // \ls1 leads through the override table to list 10, whose label is F0B7 in font 3, a bullet.
    // \levelfollow0 puts a tab after it. \pard ends the list, so "plain" has no label.
    QTest::newRow("bullets from the list table")
        << "{\\rtf1\\deff0" + symbolFonts + lists
               + "\\pard\\ls1 one\\par two\\par\\pard plain\\par}"
        << rtf << QStringList{QString::fromUtf8("\u2022\tone"), QString::fromUtf8("\u2022\ttwo"), "plain"}
        << QStringList{};
    // \ls2 leads to list 20. Level 0 counts 1, 2 and is followed by a tab; level 1 shows the
    // number above and a letter, then a space; level 2 starts at 3 in small Roman and is followed
    // by nothing, hence "iii)d". When level 0 moves on to 2 the letters start over, giving "2.a
    // f".
    QTest::newRow("numbers from the list table")
        << "{\\rtf1\\deff0" + symbolFonts + lists
               + "\\pard\\ls2 a\\par\\ilvl1 b\\par c\\par\\ilvl2 d\\par\\ilvl0 e\\par\\ilvl1 f\\par}"
        << rtf << QStringList{"1.\ta", "1.a b", "1.b c", "iii)d", "2.\te", "2.a f"} << QStringList{};
    // A paragraph that carries its own label must not get a second one from the table, not even
    // where the two would differ.
    QTest::newRow("list text wins over the list table")
        << "{\\rtf1\\deff0" + symbolFonts + lists
               + "{\\listtext\\pard\\plain\\f3 \\'b7\\tab}\\pard\\ls1 one\\par"
                 "{\\listtext\\pard\\plain 1.\\tab}\\pard\\ls2 two\\par}"
        << rtf << QStringList{QString::fromUtf8("\u2022\tone"), "1.\ttwo"} << QStringList{};
    // The hidden paragraph's \par still ends a block, so an empty one stays between the two that
    // show; its label has to be hidden with its text.
    QTest::newRow("hidden list item shows no label")
        << "{\\rtf1\\deff0" + symbolFonts + lists + "\\pard\\ls2 a\\par{\\v\\pard\\ls2 h\\par}\\pard b\\par}"
        << rtf << QStringList{"1.\ta", "", "b"} << QStringList{};
    // Number 9 is not in the override table, so the paragraph is shown bare.
    QTest::newRow("unknown list shows no label")
        << "{\\rtf1\\deff0" + symbolFonts + lists + "\\pard\\ls9 a\\par}" << rtf << QStringList{"a"}
        << QStringList{};

    // Not RTF: plain text, never markup.
    QTest::newRow("plain utf-8") << QByteArray("Gr\xc3\xbc\xc3\x9f" "e\nzweite") << plain
                                 << QStringList{QString::fromUtf8("Gr\u00fc\u00dfe"), "zweite"}
                                 << QStringList{};
    // 80 cannot begin a character in UTF-8, so the whole file is read as Windows-1252, where it is
    // the euro sign.
    QTest::newRow("plain windows-1252") << QByteArray("\x80 5\r\nline") << plain
                                        << QStringList{QString::fromUtf8("\u20ac 5"), "line"}
                                        << QStringList{};
    // CR LF, CR alone and LF alone each end one line. Unlike the last \par of an RTF file, the
    // line end at the close of a plain file leaves an empty block after it.
    QTest::newRow("plain line ends") << QByteArray("a\r\nb\rc\n") << plain
                                     << QStringList{"a", "b", "c", ""} << QStringList{};
    QTest::newRow("plain markup") << QByteArray("<b>x</b>") << plain << QStringList{"<b>x</b>"}
                                  << QStringList{a};
    // RTF has to begin at the first byte. One space before it makes the file plain text, shown
    // with its marks.
    QTest::newRow("plain rtf lookalike") << QByteArray(" {\\rtf1 \\b x}") << plain
                                         << QStringList{" {\\rtf1 \\b x}"} << QStringList{};
    QTest::newRow("plain empty") << QByteArray() << plain << QStringList{""} << QStringList{};
}

void TestRtfReader::load()
{
    // Runs one row: the format the reader chose, then the blocks, then the colours where the row
    // gives them.
    QFETCH(QByteArray, data);
    QFETCH(int, format);
    QFETCH(QStringList, blocks);
    QFETCH(QStringList, colours);

    QTextDocument document;
    QCOMPARE(int(RtfReader::load(&document, data)), format);
    QCOMPARE(blocksOf(document), blocks);
    if (!colours.isEmpty())
        QCOMPARE(coloursOf(document), colours);
}

void TestRtfReader::deepGroups_data()
{
    QTest::addColumn<int>("depth"); // groups inside the document's own
    QTest::addColumn<bool>("restored"); // the group state outside the deep part is whole again

    // The document's group and 9,999 inside it reach the bound; a group deeper shares its state.
    QTest::newRow("html e-mail's 2714") << 2714 << true;
    // The document's own group, these 9,998 and the one around \b make 10,000, the last that gets
    // a state of its own.
    QTest::newRow("at the bound") << 9998 << true;
    QTest::newRow("just past the bound") << 9999 << true;
    // y is not checked here: this far past the bound the groups share one state, and the bold set
    // for h need not have ended by then.
    QTest::newRow("far past the bound") << 200000 << false;
}

// Text in groups of any depth shows; formatting holds to the bound.
void TestRtfReader::deepGroups()
{
    QFETCH(int, depth);
    QFETCH(bool, restored);

    // With depth 2 this is {\rtf1 a{{x{\b h}y}}b}: five letters at known places, with bold turned
    // on only in the innermost group.
    QByteArray rtf = "{\\rtf1 a" + QByteArray(depth, '{') + "x{\\b h}y" + QByteArray(depth, '}') + "b}";
    QTextDocument document;
    QCOMPARE(RtfReader::load(&document, rtf), Format::Rtf);
    QCOMPARE(document.toPlainText(), QStringLiteral("axhyb"));
    QVERIFY(formatOfText(document, QStringLiteral("h")).fontWeight() >= QFont::Bold);
    // However deep the middle was, the formatting outside it must be whole again, so b must not
    // have become bold.
    QVERIFY(formatOfText(document, QStringLiteral("b")).fontWeight() < QFont::Bold);
    if (restored)
        QVERIFY(formatOfText(document, QStringLiteral("y")).fontWeight() < QFont::Bold);
}

void TestRtfReader::characterFormat_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points"); // 0: no size of its own
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("underline");
    QTest::addColumn<bool>("strike");
    QTest::addColumn<QString>("background"); // "" for none

    // The rows share this table: font 0 and 1, and colour 1 as yellow. Number 0 is the font of
    // text that names none, so most rows expect MS Sans Serif without an \f.
    const QByteArray fonts = "{\\fonttbl{\\f0\\fswiss\\fcharset0 MS Sans Serif;}{\\f1\\fmodern Courier New;}}"
                             "{\\colortbl;\\red255\\green255\\blue0;}";
    // \fs counts half points, so 20 is a size of 10.
    QTest::newRow("log run") << "{\\rtf1\\deff0" + fonts + "\\f0\\fs20 x}" << "MS Sans Serif"
                             << qreal(10) << false << false << false << false << "";
    // With no \fs the format must not carry a size at all, so that the page's own size applies.
    QTest::newRow("no fs keeps default size")
        << "{\\rtf1\\deff0" + fonts + "\\f1 x}" << "Courier New" << qreal(0) << false << false
        << false << false << "";
    // \deff names the font of text without an \f, here number 1. 30 half points are 15.
    QTest::newRow("deff is the font of text without f")
        << "{\\rtf1\\deff1" + fonts + "\\fs30 x}" << "Courier New" << qreal(15) << false << false
        << false << false << "";
    QTest::newRow("no font table") << QByteArray("{\\rtf1 x}") << "" << qreal(0) << false << false
                                   << false << false << "";
    // A number missing from the table gives no family; it does not fall back to font 0.
    QTest::newRow("unknown font number") << "{\\rtf1" + fonts + "\\f9 x}" << "" << qreal(0)
                                         << false << false << false << false << "";
    QTest::newRow("styles on") << "{\\rtf1" + fonts + "\\b\\i\\ul\\strike x}" << "MS Sans Serif"
                               << qreal(0) << true << true << true << true << "";
    // The parameter 0 turns each style off again within the same group.
    QTest::newRow("styles off with zero")
        << "{\\rtf1" + fonts + "\\b\\i\\ul\\strike\\b0\\i0\\ul0\\strike0 x}" << "MS Sans Serif"
        << qreal(0) << false << false << false << false << "";
    QTest::newRow("ulnone") << "{\\rtf1" + fonts + "\\uldb\\ulnone x}" << "MS Sans Serif"
                            << qreal(0) << false << false << false << false << "";
    // \ulc is the underline colour, not an underline.
    QTest::newRow("ulc is no underline") << "{\\rtf1" + fonts + "\\ulc1 x}" << "MS Sans Serif"
                                         << qreal(0) << false << false << false << false << "";
    // \plain takes back font, styles, size and background at once: the font returns to the default
    // one, not to "no font".
    QTest::newRow("plain resets") << "{\\rtf1" + fonts + "\\f1\\b\\i\\fs40\\highlight1\\plain x}"
                                  << "MS Sans Serif" << qreal(0) << false << false << false
                                  << false << "";
    // y takes the bold and the size, and both end at the brace. The x after it is what the test
    // looks at.
    QTest::newRow("group restores") << "{\\rtf1" + fonts + "{\\b\\fs40 y}x}" << "MS Sans Serif"
                                    << qreal(0) << false << false << false << false << "";
    // The number is a place in the colour table, so entry 1 gives #ffff00. \cb in the next row has
    // to give the same background.
    QTest::newRow("highlight") << "{\\rtf1" + fonts + "\\highlight1 x}" << "MS Sans Serif"
                               << qreal(0) << false << false << false << false << "#ffff00";
    QTest::newRow("cb") << "{\\rtf1" + fonts + "\\cb1 x}" << "MS Sans Serif" << qreal(0) << false
                        << false << false << false << "#ffff00";
    // The groups inside the entry interrupt the name. The reader has to join "Times New " and
    // "Roman" and leave out both the digits and the other name.
    QTest::newRow("font name with panose and falt")
        << QByteArray("{\\rtf1{\\fonttbl{\\f0\\fnil{\\*\\panose 02020603050405020304}Times New "
                      "Roman{\\*\\falt Arial};}}\\f0 x}")
        << "Times New Roman" << qreal(0) << false << false << false << false << "";
    // In this old form the entries are parted by semicolons and a new \f and not by groups, so one
    // must not run into the next.
    QTest::newRow("old font table without entry groups")
        << QByteArray("{\\rtf1{\\fonttbl\\f0\\fswiss Helv;\\f1\\froman Tms Rmn;}\\f1 x}") << "Tms Rmn"
        << qreal(0) << false << false << false << false << "";
}

void TestRtfReader::characterFormat()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, family);
    QFETCH(qreal, points);
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, underline);
    QFETCH(bool, strike);
    QFETCH(QString, background);

    QTextDocument document;
    QCOMPARE(RtfReader::load(&document, data), Format::Rtf);
    // The rows put the x last, so this shows that it was read as text and that the format below is
    // that of the right letter.
    QCOMPARE(document.toPlainText().right(1), QStringLiteral("x"));
    const QTextCharFormat format = formatOfText(document, QStringLiteral("x"));
    // The colons are needed: the row's value of the same name hides the helper function here.
    QCOMPARE(::family(format), family);
    // Checks whether a size is set at all and not only its value, since an unset size reads as 0.
    QCOMPARE(format.hasProperty(QTextFormat::FontPointSize), points > 0);
    if (points > 0)
        QCOMPARE(format.fontPointSize(), points);
    QCOMPARE(format.fontWeight() >= QFont::Bold, bold);
    QCOMPARE(format.fontItalic(), italic);
    QCOMPARE(format.fontUnderline(), underline);
    QCOMPARE(format.fontStrikeOut(), strike);
    // A format without a background would still give a colour name, so the missing brush is turned
    // into "" first.
    QCOMPARE(format.background().style() == Qt::NoBrush ? QString() : format.background().color().name(),
             background);
}

void TestRtfReader::alignment_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<int>>("alignments");

    const int left = Qt::AlignLeft, centre = Qt::AlignHCenter, right = Qt::AlignRight,
              justify = Qt::AlignJustify;
    // \pard sets the paragraph back to its defaults, which is what makes the last one left again.
    QTest::newRow("each alignment")
        << QByteArray("{\\rtf1\\qc c\\par\\qr r\\par\\qj j\\par\\pard l\\par}")
        << QList<int>{centre, right, justify, left};
    // A paragraph takes the alignment in force at its paragraph mark.
    QTest::newRow("alignment at the mark") << QByteArray("{\\rtf1\\qc a\\par b\\qr\\par}")
                                           << QList<int>{centre, right};
    // The end of the document closes the last paragraph as a mark would, with the alignment in
    // force there.
    QTest::newRow("last paragraph without mark") << QByteArray("{\\rtf1 a\\par\\qc b}")
                                                 << QList<int>{left, centre};
    // The mark lies inside the group, where \qr still holds. After the brace the alignment is what
    // it was before.
    QTest::newRow("alignment scoped by group")
        << QByteArray("{\\rtf1{\\qr a\\par}b\\par}") << QList<int>{right, left};
    // Empty paragraphs have an alignment too, and \qc stays in force over both marks until \ql.
    QTest::newRow("empty centred paragraphs") << QByteArray("{\\rtf1\\qc\\par\\par\\ql x\\par}")
                                              << QList<int>{centre, centre, left};
}

void TestRtfReader::alignment()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<int>, alignments);

    QTextDocument document;
    RtfReader::load(&document, data);
    QCOMPARE(alignmentsOf(document), alignments);
}

void TestRtfReader::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("blocks");
    QTest::addColumn<QStringList>("colours"); // "auto" also accepts black, the automatic colour
    QTest::addColumn<QList<int>>("alignments");

    const QString a = QStringLiteral("auto");
    const int l = Qt::AlignLeft;
    // The fourth line has several styles but one colour, so it is "#ff0000" and not "mixed". Its
    // styles are checked in fixtureFormats().
    QTest::newRow("colours") << "colours.rtf"
                             << QStringList{
                                    "Hello from the host side",
                                    QString::fromUtf8("Hi! Caf\u00e9, na\u00efve, \u20ac5, \u00a33 \u2014 "
                                                      "\u201cquoted\u201d"),
                                    "Connected from: 127.0.0.1",
                                    "Bold red and italic and underlined text",
                                    "Braces {like this} and a back\\slash"}
                             << QStringList{"#008000", "#0000ff", "#808080", "#ff0000", a}
                             << QList<int>{l, l, l, l, l};
    QTest::newRow("unicode") << "unicode.rtf"
                             << QStringList{
                                    QString::fromUtf8("Greek: \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1"
                                                      "\u03b1 \u03ba\u03cc\u03c3\u03bc\u03b5"),
                                    QString::fromUtf8("Russian: \u041f\u0440\u0438\u0432\u0435\u0442, "
                                                      "\u043c\u0438\u0440"),
                                    QString::fromUtf8("CJK: \u4f60\u597d\uff0c\u4e16\u754c \u2014 "
                                                      "Japanese: \u3053\u3093\u306b\u3061\u306f"),
                                    QString::fromUtf8("Emoji: \U0001F600 and symbols: \u2211 \u221e \u2260"),
                                    "A larger serif line"}
                             << QStringList{"#0000ff", "#008000", a, a, "#800080"}
                             << QList<int>{l, l, l, l, l};
    // In one file: a line break that stays within its block, a link whose run differs in colour,
    // list labels followed by a tab, and a table row as one block with a tab between the cells.
    QTest::newRow("structure")
        << "structure.rtf"
        << QStringList{"A heading",
                       QStringLiteral("First line") + QChar(QChar::LineSeparator)
                           + QStringLiteral("second line after a break"),
                       "Tab:\tafter tab",
                       "A link to a page in the middle.",
                       QString::fromUtf8("\u2022\titem one"),
                       QString::fromUtf8("\u2022\titem two"),
                       "cell A\tcell B",
                       "Centred paragraph",
                       "Right aligned"}
        << QStringList{a, a, a, "mixed", a, a, a, a, a}
        << QList<int>{l, l, l, l, l, l, l, int(Qt::AlignHCenter), int(Qt::AlignRight)};
}

void TestRtfReader::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QStringList, blocks);
    QFETCH(QStringList, colours);
    QFETCH(QList<int>, alignments);

    const QByteArray data = fixture(file);
    // Without this a missing file would look like a fault of the reader, as empty input is taken
    // for plain text.
    QVERIFY2(!data.isEmpty(), qPrintable(file));
    QTextDocument document;
    QCOMPARE(RtfReader::load(&document, data), Format::Rtf);
    QCOMPARE(blocksOf(document), blocks);
    QStringList shown = coloursOf(document);
    // A file may write black out or leave the colour unset. Both look the same, so black is
    // counted as "auto" before the compare.
    for (QString &colour : shown) {
        if (colour == QLatin1String("#000000"))
            colour = QStringLiteral("auto");
    }
    if (!colours.isEmpty())
        QCOMPARE(shown, colours);
    QCOMPARE(alignmentsOf(document), alignments);
}

void TestRtfReader::fixtureFormats()
{
    QTextDocument colours;
    RtfReader::load(&colours, fixture(QStringLiteral("colours.rtf")));
    QVERIFY(formatOfText(colours, QStringLiteral("Bold red")).fontWeight() >= QFont::Bold);
    // The words between the bold and the italic run must be back to normal weight, so bold has
    // ended where its run does.
    QVERIFY(!(formatOfText(colours, QStringLiteral(" and ")).fontWeight() >= QFont::Bold));
    QVERIFY(formatOfText(colours, QStringLiteral("italic")).fontItalic());
    QVERIFY(formatOfText(colours, QStringLiteral("underlined")).fontUnderline());
    QCOMPARE(formatOfText(colours, QStringLiteral("Hello")).fontPointSize(), qreal(10));
    QCOMPARE(family(formatOfText(colours, QStringLiteral("Hello"))), QStringLiteral("Liberation Sans"));

    QTextDocument unicode;
    RtfReader::load(&unicode, fixture(QStringLiteral("unicode.rtf")));
    // Kept in a variable because both the size and the family of this run are checked: a different
    // font and a larger size within one document.
    const QTextCharFormat larger = formatOfText(unicode, QStringLiteral("A larger serif line"));
    QCOMPARE(larger.fontPointSize(), qreal(16));
    QCOMPARE(family(larger), QStringLiteral("DejaVu Serif"));

    QTextDocument structure;
    RtfReader::load(&structure, fixture(QStringLiteral("structure.rtf")));
    const QTextCharFormat heading = formatOfText(structure, QStringLiteral("A heading"));
    QVERIFY(heading.fontWeight() >= QFont::Bold);
    QCOMPARE(heading.fontPointSize(), qreal(24));
    // The link's text takes its look from the result group of the field: underlined and dark blue.
    const QTextCharFormat link = formatOfText(structure, QStringLiteral("link to a page"));
    QVERIFY(link.fontUnderline());
    QCOMPARE(link.foreground().color().name(), QStringLiteral("#000080"));
    QVERIFY(!link.isAnchor()); // a field runs nothing and links nowhere
}

// A second load must not keep anything of the first: text, colours or alignment.
void TestRtfReader::replacesContent()
{
    QTextDocument document;
    // Centred, green and two paragraphs long, so that anything left over would show in one of the
    // three compares below.
    RtfReader::load(&document, kLogHeader + "\\qc\\cf1\\f0\\fs20 first\\par second\\par}");
    RtfReader::load(&document, QByteArray("{\\rtf1 other}"));
    QCOMPARE(blocksOf(document), QStringList{"other"});
    QCOMPARE(coloursOf(document), QStringList{"auto"});
    QCOMPARE(alignmentsOf(document), QList<int>{int(Qt::AlignLeft)});
    // Loading must not be a step that undo can take back, or undo would bring up the previous
    // file; yet undo has to be on again afterwards for edits.
    QVERIFY(!document.isUndoAvailable());
    QVERIFY(document.isUndoRedoEnabled());
}

// Plain text shows in the page's default font: the reader gives it no format of its own.
void TestRtfReader::plainTextHasDefaultFormat()
{
    QTextDocument document;
    // Font, size, bold and colour are all set by this first load, so that each check below would
    // catch its own leftover.
    RtfReader::load(&document, kLogHeader + "\\cf1\\f0\\fs40\\b before\\par}");
    RtfReader::load(&document, QByteArray("line one\nline two"));
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            // Asks for the properties and not for their values: a property set to the default
            // value would still keep the page's own font from applying.
            const QTextCharFormat format = it.fragment().charFormat();
            QVERIFY(!format.hasProperty(QTextFormat::FontFamilies));
            QVERIFY(!format.hasProperty(QTextFormat::FontPointSize));
            QVERIFY(!format.hasProperty(QTextFormat::FontWeight));
            QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        }
    }
}

// A UTF-16 file showed as "ÿþ" and NUL characters; control characters reached the page.
void TestRtfReader::plainTextEncodingsAndControls_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QStringList>("blocks");

    // Writes the byte order mark and then each 16-bit unit in the wanted order: U+00FC becomes FC
    // 00 for little endian and 00 FC for big endian.
    const auto utf16 = [](const QString &text, QSysInfo::Endian endian) {
        QByteArray bytes(endian == QSysInfo::LittleEndian ? "\xFF\xFE" : "\xFE\xFF", 2);
        for (const QChar c : text) {
            const char high = char(c.unicode() >> 8);
            const char low = char(c.unicode() & 0xFF);
            bytes.append(endian == QSysInfo::LittleEndian ? low : high);
            bytes.append(endian == QSysInfo::LittleEndian ? high : low);
        }
        return bytes;
    };
    const QString euro = QString::fromUtf8("Gr\u00fc\u00dfe \u20ac");
    QTest::newRow("utf-16 le") << utf16(euro + QStringLiteral("\r\nzwei"), QSysInfo::LittleEndian)
                               << QStringList{euro, "zwei"};
    QTest::newRow("utf-16 be") << utf16(euro + QStringLiteral("\nzwei"), QSysInfo::BigEndian)
                               << QStringList{euro, "zwei"};
    // A mark alone is a text of no characters: one empty block, and no sign of the mark itself.
    QTest::newRow("utf-16 le, no text") << QByteArray("\xFF\xFE") << QStringList{""};
    // The length has to be given, as the text holds a NUL that would end it. The five bytes are
    // the mark, one whole unit for a, and half a unit, which becomes U+FFFD.
    QTest::newRow("utf-16 le, odd byte") << QByteArray("\xFF\xFE" "a\x00" "b", 5)
                                         << QStringList{QStringLiteral("a\ufffd")};
    QTest::newRow("utf-8 bom") << QByteArray("\xEF\xBB\xBF" "Gr\xc3\xbc\xc3\x9f" "e") << QStringList{"Gr\u00fc\u00dfe"};
    // The mark settles the encoding. Without it 80 would make the file Windows-1252 and give a
    // euro sign; with it the byte is a mistake within UTF-8.
    QTest::newRow("utf-8 bom, not utf-8 after") << QByteArray("\xEF\xBB\xBF" "a\x80")
                                                << QStringList{QStringLiteral("a\ufffd")};
    // Control characters are dropped without a trace, and the NUL does not end the text.
    QTest::newRow("nul and bell") << QByteArray("a\x00" "b\x07" "c", 5) << QStringList{"abc"};
    QTest::newRow("tab kept") << QByteArray("a\tb") << QStringList{"a\tb"};
    // Only the escape character itself goes. The "[1m" after it is ordinary text and stays.
    QTest::newRow("escape, form feed, delete") << QByteArray("a\x1b[1mb\x0c\x7f" "c") << QStringList{"a[1mbc"};
    // C2 85 is U+0085, a control character; it is dropped and does not start a new line.
    QTest::newRow("c1 control in utf-8") << QByteArray("a\xc2\x85" "b") << QStringList{"ab"};
    // The bytes are not valid UTF-8, so they are read as Windows-1252. That has no printable
    // character at 81, which therefore goes, while E9 stays.
    QTest::newRow("c1 control in windows-1252") << QByteArray("a\x81\xe9") << QStringList{QStringLiteral("a\u00e9")};
    QTest::newRow("utf-16 nul") << utf16(QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QSysInfo::LittleEndian)
                                << QStringList{"ab"};
    // U+FDD0 and U+FFFC mark frames and objects inside a QTextDocument, so as plain text they have
    // to be replaced.
    QTest::newRow("structure characters") << QByteArray("a\xef\xb7\x90" "b\xef\xbf\xbc" "c")
                                          << QStringList{QStringLiteral("a\ufffdb\ufffdc")};
    // U+2029 would end a block inside the document. As U+2028 it still breaks the line but leaves
    // one block.
    QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9" "b")
                                         << QStringList{QStringLiteral("a\u2028b")};
}

void TestRtfReader::plainTextEncodingsAndControls()
{
    QFETCH(QByteArray, data);
    QFETCH(QStringList, blocks);
    QTextDocument document;
    QCOMPARE(RtfReader::load(&document, data), Format::PlainText);
    QCOMPARE(blocksOf(document), blocks);
}

void TestRtfReader::roundTrip_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("colours"); // one per line, "auto" for none
    QTest::addColumn<QString>("family");

    QTest::newRow("conversation") << QStringList{"User: hello", "Peer: hi there", "Connected to: 127.0.0.1"}
                                  << QStringList{"#008000", "#0000ff", "#808080"} << "MS Sans Serif";
    QTest::newRow("windows-1252 characters")
        << QStringList{QString::fromUtf8("Caf\u00e9 na\u00efve \u20ac5 \u00a33 \u2014 \u201cq\u201d")}
        << QStringList{"#0000ff"} << "MS Sans Serif";
    // Text that looks like markup: the writer has to escape braces and backslashes, or the reader
    // would act on them.
    QTest::newRow("braces and backslash") << QStringList{"{a} \\b\\ }{", "\\par not a mark"}
                                          << QStringList{"#008000", "#008000"} << "Arial";
    // The middle entry is "" and not "auto", since an empty block has no run that could have a
    // colour.
    QTest::newRow("empty lines") << QStringList{"a", "", "b"} << QStringList{"#008000", "", "#808080"}
                                 << "MS Sans Serif";
    QTest::newRow("outside windows-1252")
        << QStringList{QString::fromUtf8("\u039a\u03b1\u03bb\u03b7 \u4f60\u597d \U0001F600")}
        << QStringList{"#ff0000"} << "DejaVu Sans";
    QTest::newRow("tab and automatic colour") << QStringList{"a\tb"} << QStringList{"auto"}
                                              << "MS Sans Serif";
}

// Written by the writer and read back: the same lines, colours and font.
void TestRtfReader::roundTrip()
{
    QFETCH(QStringList, lines);
    QFETCH(QStringList, colours);
    QFETCH(QString, family);

    QTextDocument source;
    QTextCursor cursor(&source);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // A new document already has one block, so a block is added before each line but the
        // first. Otherwise an empty one would stay at an end.
        if (i > 0)
            cursor.insertBlock();
        QTextCharFormat format;
        format.setFontFamilies(QStringList{family});
        format.setFontPointSize(10);
        // No foreground is set for "auto" and for an empty line; this is how the writer meets text
        // with no colour of its own.
        if (colours.at(i) != QLatin1String("auto") && !colours.at(i).isEmpty())
            format.setForeground(QColor(colours.at(i)));
        cursor.insertText(lines.at(i), format);
    }

    const QByteArray rtf = RtfWriter::write(source);
    QTextDocument read;
    QCOMPARE(RtfReader::load(&read, rtf), Format::Rtf);
    QCOMPARE(blocksOf(read), lines);
    QCOMPARE(coloursOf(read), colours);
    for (QTextBlock block = read.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            // Checked on each run and not only the first, so a font lost partway through a
            // document shows.
            QCOMPARE(::family(it.fragment().charFormat()), family);
            QCOMPARE(it.fragment().charFormat().fontPointSize(), qreal(10));
        }
    }
}

// A paragraph of megabytes would stall a page that lays out a paragraph at a time.
void TestRtfReader::aLongParagraphIsHeldInSlices()
{
    QString words;
    // Adds whole words until 20,000 characters are reached, so the text has a space within reach
    // of any place where it may be cut, and each word can be told from the others.
    for (int i = 0; words.size() < 20000; ++i)
        words += QStringLiteral("word%1 ").arg(i);
    const QByteArray rtf = "{\\rtf1\\ansi{\\colortbl;\\red0\\green0\\blue255;}\\pard\\cf1 first\\par\n\\pard\\cf1 "
        + words.toLatin1() + "\\par\n\\pard\\cf1 last\\par\n}";
    QTextDocument document;
    RtfReader::load(&document, rtf);

    // The first and last paragraphs, and between them at least as many blocks as whole slices fit
    // into 20,000 characters.
    QVERIFY(document.blockCount() >= 2 + 20000 / int(ParagraphSlices::Length));
    QCOMPARE(document.firstBlock().text(), QStringLiteral("first"));
    QCOMPARE(document.lastBlock().text(), QStringLiteral("last"));
    // It follows a slice but is a paragraph of its own, so it must not carry the mark, or joining
    // would pull it into the long one.
    QVERIFY(!ParagraphSlices::isContinuation(document.lastBlock()));
    QString joined;
    for (QTextBlock block = document.firstBlock().next(); block != document.lastBlock(); block = block.next()) {
        // The length of a block counts the separator at its end, hence the 1 taken off.
        QVERIFY(block.length() - 1 <= ParagraphSlices::Length);
        // The first slice begins the paragraph and is not marked; each one after it is.
        QCOMPARE(ParagraphSlices::isContinuation(block), block != document.firstBlock().next());
        QCOMPARE(block.begin().fragment().charFormat().foreground().color(), QColor(0, 0, 255));
        joined += block.text();
    }
    // Cutting may neither lose a character nor add one, the space at a cut included.
    QCOMPARE(joined, words);
    // Slices end after a word where they can.
    QVERIFY(document.firstBlock().next().text().endsWith(u' '));

    // A copy keeps the marks (printing joins the slices of a copy).
    const std::unique_ptr<QTextDocument> copy(document.clone());
    // The copy is joined first, while the document itself is still in slices.
    ParagraphSlices::join(copy.get());
    QCOMPARE(copy->blockCount(), 3);
    ParagraphSlices::join(&document);
    QCOMPARE(document.blockCount(), 3);
    // Joined, the long paragraph is one line again between the other two, with no line ends where
    // the cuts were.
    QCOMPARE(document.toPlainText(), QStringLiteral("first\n") + words + QStringLiteral("\nlast"));
}

namespace {

// Whether a character goes on the one before it, so that no slice may start with it.
bool extends(QStringView text, qsizetype at, char16_t previous)
{
    const char16_t unit = text[at].unicode();
    // The second half of a pair belongs to the first, and U+200D, the joiner, holds on to both its
    // neighbours: neither it nor what follows it may start a slice.
    if (QChar::isLowSurrogate(unit) || unit == 0x200D || previous == 0x200D)
        return true;
    char32_t codePoint = unit;
    // A category belongs to a whole character, so a first half is put together with its second
    // before asking. One that stands alone is looked up as it is.
    if (QChar::isHighSurrogate(unit) && at + 1 < text.size())
        codePoint = QChar::surrogateToUcs4(unit, text[at + 1].unicode());
    // The five skin tones change the emoji before them, though their category is not that of a
    // mark.
    if (codePoint >= 0x1F3FB && codePoint <= 0x1F3FF)
        return true;
    const QChar::Category category = QChar::category(codePoint);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
           || category == QChar::Mark_Enclosing;
}

// The slices of the document's paragraphs: none starts inside a character of the one before.
QStringList splitCharacters(const QTextDocument &document)
{
    QStringList split;
    // Starts at the second block, because the first has none before it to look back to.
    for (QTextBlock block = document.begin().next(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        const QString before = block.previous().text();
        // Only continuations are looked at: a paragraph of its own may begin with a combining mark
        // if the file has it so. Each hit is named by its block number, which a failed compare
        // then prints.
        if (ParagraphSlices::isContinuation(block) && !text.isEmpty() && !before.isEmpty()
            && extends(text, 0, before.back().unicode()))
            split.append(QStringLiteral("block %1").arg(block.blockNumber()));
    }
    return split;
}

} // namespace

void TestRtfReader::slicesNeverSplitACharacter_data()
{
    QTest::addColumn<QStringList>("pieces"); // inserted one after the other
    QTest::addColumn<QByteArray>("file"); // loaded instead where not empty
    QTest::addColumn<bool>("whole"); // every character stays in one slice

    // 4,095 letters leave one place before the hard end at 4,096, so what follows them sits right
    // across the cut.
    const QString x4095(4095, u'x');
    const QString tail = QString(10, u'y');
    const QString emoji = QString::fromUtf8("\U0001F600");
    // The two halves come in separate insert() calls, so the inserter cannot tell from the first
    // piece alone that the pair is complete.
    QTest::newRow("surrogate pair across pieces")
        << QStringList{x4095 + emoji.front(), emoji.back() + tail} << QByteArray() << true;
    // The same pair in one piece: its first half would be the 4,096th unit and its second half
    // would begin the next slice.
    QTest::newRow("surrogate pair at the hard end") << QStringList{x4095 + emoji + tail} << QByteArray() << true;
    // The letter takes the last place and two marks follow it, so the cut has to move away from
    // all three together.
    QTest::newRow("combining mark at the hard end")
        << QStringList{x4095 + QString::fromUtf8("e\u0301\u0323") + tail} << QByteArray() << true;
    // The first piece fills the slice exactly, and only the next one shows that its last letter
    // was not finished.
    QTest::newRow("combining mark across pieces")
        << QStringList{QString(4096, u'x'), QString::fromUtf8("\u0301") + tail} << QByteArray() << true;
    // The first emoji takes units 4,095 and 4,096, so the joiner would come first in the next
    // slice.
    QTest::newRow("joined emoji at the hard end")
        << QStringList{QString(4094, u'x') + QString::fromUtf8("\U0001F469\u200D\U0001F4BB") + tail}
        << QByteArray() << true;
    // The hand begins at unit 4,096 and its tone is a second pair, so four units have to stay
    // together across the cut.
    QTest::newRow("emoji with skin tone at the hard end")
        << QStringList{x4095 + QString::fromUtf8("\U0001F44D\U0001F3FD") + tail} << QByteArray() << true;
    // Only an attack makes one: it is cut, so that no slice grows long.
    QTest::newRow("a character of marks longer than a slice")
        << QStringList{QStringLiteral("e") + QString(5000, QChar(0x0301)) + tail} << QByteArray() << false;
    // Through the real loader: plain text is inserted in pieces of 64 KiB, RTF text in runs of
    // 16 KiB, each a whole number of slices.
    QTest::newRow("plain text emoji at a piece's end")
        << QStringList{} << QByteArray(65535, 'x') + "\xF0\x9F\x98\x80" + QByteArray(10, 'y') << true;
    QTest::newRow("rtf combining mark after a run")
        << QStringList{} << "{\\rtf1 " + QByteArray(16383, 'x') + "e\\u769?" + QByteArray(10, 'y') + "}"
        << true;
}

void TestRtfReader::slicesNeverSplitACharacter()
{
    QFETCH(QStringList, pieces);
    QFETCH(QByteArray, file);
    QFETCH(bool, whole);

    QTextDocument document;
    QString expected;
    if (file.isEmpty()) {
        // One inserter takes all the pieces, so what it remembers from one call is there for the
        // next.
        ParagraphSlices::Inserter inserter{QTextCursor(&document)};
        for (const QString &piece : pieces)
            inserter.insert(piece, QTextCharFormat());
        expected = pieces.join(QString());
    } else {
        RtfReader::load(&document, file);
        // This document hides the row's flag of the same name, but only within this branch; the
        // flag is read again below.
        QTextDocument whole;
        // The expected text goes through a document as well, so both sides are turned into plain
        // text by the same rules. For RTF it is written out by hand, as the bytes are markup.
        whole.setPlainText(file.startsWith("{\\rtf")
                               ? QString(16383, u'x') + QString::fromUtf8("e\u0301") + QString(10, u'y')
                               : QString::fromUtf8(file));
        expected = whole.toPlainText();
    }
    // Without a cut the checks below would pass while testing nothing.
    QVERIFY(document.blockCount() > 1);
    if (whole)
        QCOMPARE(splitCharacters(document), QStringList());
    // Keeping a character whole may make a slice a little longer than the set length. 32 is the
    // most allowed, also for the row whose endless character has to be cut.
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        QVERIFY2(block.length() - 1 <= ParagraphSlices::Length + 32, qPrintable(QString::number(block.length())));
    // Joined first, because the cuts would show as line ends in the plain text.
    ParagraphSlices::join(&document);
    QCOMPARE(document.toPlainText(), expected);
}

void TestRtfReader::plainTextInSlices_data()
{
    QTest::addColumn<QByteArray>("data");

    // More than 1 MiB, many times the size of a piece, so the load cannot be finished in one step.
    QByteArray lines;
    for (int i = 0; lines.size() < 1024 * 1024; ++i)
        lines += "line " + QByteArray::number(i) + " of a long text file\r\n";
    QTest::newRow("ascii") << lines;
    QTest::newRow("utf-8 from the start") << "Gr\xc3\xbc\xc3\x9f" "e\n" + lines + "\xe2\x82\xac";
    // The only bytes outside ASCII are the last three, so nothing at the start of the file tells
    // its encoding.
    QTest::newRow("utf-8 at the end") << lines + "\xe2\x82\xac";
    // One last byte that is no UTF-8 makes the whole file Windows-1252. The text shown before it
    // was reached stays right, as ASCII reads the same in both.
    QTest::newRow("windows-1252 at the end") << lines + "\x80";
    // CR LF split between two pieces is one line end.
    QTest::newRow("line end across pieces")
        << QByteArray(65535, 'a') + "\r\n" + QByteArray(65535, 'b') + "\r" + QByteArray(65536, 'c');
    // The units are copied as they lie in memory, which agrees with the mark FF FE on a
    // little-endian machine. The emoji in each line puts many pairs in the way of the piece ends.
    QByteArray utf16 = "\xFF\xFE";
    const QString text = QString::fromUtf8("line \U0001F600 \u00fc\r\n").repeated(12000);
    utf16 += QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QTest::newRow("utf-16 with surrogate pairs") << utf16;
}

// A slice decodes a piece of the file: a big file's start shows while the rest is still to come,
// and the pieces make the same text as one load.
void TestRtfReader::plainTextInSlices()
{
    QFETCH(QByteArray, data);

    QTextDocument sliced;
    {
        // Within a scope of its own, so the loader is gone before the finished document is
        // compared.
        RtfReader::Loader loader(&sliced, data);
        QCOMPARE(loader.format(), Format::PlainText);
        // A deadline already past allows the least work a step can do; false says there is more to
        // come.
        QVERIFY(!loader.step(QDeadlineTimer(0)));
        QVERIFY(!sliced.isEmpty());
        // Something shows after the first step, but less than half the file: the step must not
        // have read it all.
        QVERIFY(sliced.characterCount() < data.size() / 2);
        while (!loader.step(QDeadlineTimer(0))) {
        }
    }
    QTextDocument whole;
    RtfReader::load(&whole, data);
    // Both still hold their slices, so this also compares where the two loads made their cuts.
    QCOMPARE(sliced.toPlainText(), whole.toPlainText());
    QCOMPARE(splitCharacters(sliced), QStringList());

    // What a one-shot decode of the whole file gives.
    QString expected;
    // Made without the reader, by decoding all bytes at once. The two bytes of the mark are left
    // out, and the last byte 80 is put in as the euro sign by hand, since Latin-1 has none there.
    if (data.startsWith("\xFF\xFE"))
        expected = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.constData() + 2), (data.size() - 2) / 2);
    else if (data.endsWith("\x80"))
        expected = QString::fromLatin1(data.chopped(1)) + QChar(0x20AC);
    else
        expected = QString::fromUtf8(data);
    // CR LF has to be replaced first: with the single CR first, each pair would turn into two line
    // ends.
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    ParagraphSlices::join(&sliced);
    QCOMPARE(sliced.toPlainText(), expected);
}

void TestRtfReader::loadingInSlicesGivesTheSameDocument_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss MS Sans Serif;}}"
                     "{\\colortbl;\\red0\\green128\\blue0;\\red0\\green0\\blue255;}\n";
    QByteArray plain;
    for (int i = 0; i < 20000; ++i) {
        const QByteArray line = "line " + QByteArray::number(i) + " caf\\'e9 {\\b bold} \\u8364?";
        // The colours take turns between entries 1 and 2, so that neighbouring paragraphs differ
        // and a state carried over wrongly would show.
        rtf += "\\pard\\plain\\f0\\fs20\\cf" + QByteArray::number(1 + i % 2) + ' ' + line + "\\par\n";
        // Every thousandth line has 9,000 letters more, so that paragraphs cut into slices are
        // part of the comparison.
        plain += "plain line " + QByteArray::number(i) + (i % 1000 == 0 ? QByteArray(9000, 'x') : "") + '\n';
    }
    rtf += "}\n";
    QTest::newRow("rtf") << rtf;
    QTest::newRow("plain text") << plain;
}

// A load cut into the smallest slices ends with the document a single load makes.
void TestRtfReader::loadingInSlicesGivesTheSameDocument()
{
    QFETCH(QByteArray, data);
    QTextDocument whole;
    RtfReader::load(&whole, data);

    QTextDocument sliced;
    RtfReader::Loader loader(&sliced, data);
    // Starts at 1 to count the last step too, the one that returns true and so does not enter the
    // loop body.
    int slices = 1;
    while (!loader.step(QDeadlineTimer(0)))
        ++slices;
    // If the loader did everything at once, the compares below would prove nothing about loading
    // in steps.
    QVERIFY(slices > 2);
    QVERIFY(loader.atEnd());
    QCOMPARE(sliced.blockCount(), whole.blockCount());
    // HTML carries the formats along with the text, so a font or colour lost between two steps
    // shows as well.
    QCOMPARE(sliced.toHtml(), whole.toHtml());
}

// Each block as a line: its alignment, and each run of its text with what the page shows of its
// format.
QStringList describe(const QTextDocument &document)
{
    QStringList lines;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        // A plus marks a block that goes on with the paragraph before it, a bar one that begins
        // its own. So two documents compare equal only if their slices match too.
        QString line = QString::number(int(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask))
                       + (ParagraphSlices::isContinuation(block) ? QStringLiteral("+") : QStringLiteral("|"));
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            // A green run of a log reads "[hello MS Sans Serif 10 #008000 none ]", and a bold one
            // ends in "none b]". A plain list of such lines makes a difference readable when the
            // compare fails.
            line += QStringLiteral("[%1 %2 %3 %4 %5%6%7%8]")
                        .arg(it.fragment().text(), family(format))
                        .arg(format.fontPointSize())
                        .arg(format.foreground().style() == Qt::NoBrush ? QStringLiteral("auto")
                                                                        : format.foreground().color().name(),
                             format.background().style() == Qt::NoBrush ? QStringLiteral("none")
                                                                        : format.background().color().name())
                        .arg(format.fontWeight() >= QFont::Bold ? "b" : "")
                        .arg(format.fontItalic() ? "i" : "")
                        .arg(format.fontUnderline() ? "u" : "")
                        .arg(format.fontStrikeOut() ? "s" : "");
        }
        lines.append(line);
    }
    return lines;
}

void TestRtfReader::stretchesReadAsInTheWholeFile_data()
{
    // Brings its four columns along, so each row added here has to fill them all. The blocks and
    // colours are left empty, as this test compares the reader with itself.
    load_data();
    for (const char *name : {"colours.rtf", "unicode.rtf", "structure.rtf"})
        QTest::newRow(name) << fixture(QLatin1String(name)) << int(Format::Rtf) << QStringList() << QStringList();
    QByteArray log = kLogHeader;
    for (int i = 0; i < 300; ++i) {
        // Paragraph ends inside groups, a code page of the font, lists, fields, hidden text, and
        // alignment that changes, all crossing the places where a stretch may begin.
        log += "{\\cf" + QByteArray::number(1 + i % 3) + " line " + QByteArray::number(i) + " caf\\'e9 \\u8364?\\par}";
        log += i % 7 == 0 ? "\\pard\\qc centred {\\b bold\\par}\\pard " : "";
        log += i % 11 == 0 ? "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt link\\par more}}\\par " : "";
        // The first paragraph end is hidden along with its text, and the stretch that begins near
        // it has to know whether hiding is on.
        log += i % 13 == 0 ? "{\\v hidden\\par}shown\\par " : "";
        log += i % 17 == 0 ? "\\uc2 \\u20320\\'c4\\'e3\\par " : "";
    }
    QTest::newRow("a log with many kinds of paragraph end") << log + "}" << int(Format::Rtf) << QStringList() << QStringList();
    QByteArray lists = "{\\rtf1\\ansi{\\*\\listtable{\\list{\\listlevel\\levelnfc0\\levelstartat1"
                       "{\\leveltext\\'02\\'00.;}}\\listid7}}{\\*\\listoverridetable{\\listoverride\\listid7\\ls1}}";
    // The number of an item depends on all the items before it, so a stretch in the middle reads
    // right only if the count comes with its resume point.
    for (int i = 0; i < 200; ++i)
        lists += "\\pard\\ls1 item " + QByteArray::number(i) + "\\par ";
    QTest::newRow("a numbered list") << lists + "}" << int(Format::Rtf) << QStringList() << QStringList();
}

// A big log is shown a few stretches at a time, each read from where it begins with the state the
// reader had there: every stretch must read exactly as it does within the whole file.
void TestRtfReader::stretchesReadAsInTheWholeFile()
{
    QFETCH(QByteArray, data);
    QFETCH(int, format);
    // The rows taken from load_data() include plain text, for which there are no stretches to
    // compare.
    if (format != int(Format::Rtf))
        return; // plain text is always read whole
    QTextDocument whole;
    RtfReader::load(&whole, data);

    // The least number of bytes from one start to the next. With 1, a stretch begins at every
    // place the scanner offers, the hardest case; the larger ones leave several paragraphs in a
    // stretch.
    for (const qsizetype every : {qsizetype(1), qsizetype(40), qsizetype(4096)}) {
        // Where stretches begin, as an index finds them.
        QList<qsizetype> starts{0};
        // Goes in step with the starts: entry i is the state in which the stretch at start i
        // begins. The first needs none, since the file begins there.
        QList<RtfReader::Resume> resumes{nullptr};
        // With no output given, the scanner only reads. The cast says which of the two
        // constructors is meant, the one for a document or the one for a string.
        RtfReader::Scanner scanner(data, nullptr, static_cast<QString *>(nullptr));
        while (scanner.readTo(starts.last() + every)) {
            // The position and the state have to be taken together, before the next readTo() moves
            // the scanner on.
            starts.append(scanner.position());
            resumes.append(scanner.resumePoint(resumes.last()));
        }
        // A last stretch without a paragraph of its own belongs to the one before it.
        RtfReader::Scanner tail(data.mid(starts.last()), resumes.last(), static_cast<QString *>(nullptr));
        // Read to its end first, as the counts asked for below are those of the whole stretch.
        tail.finish();
        if (starts.size() > 1 && tail.paragraphs() == 0 && tail.shown() == 0) {
            // Without its start, the stretch before it runs to the end of the data. Left in, it
            // would give an empty document whose one block the whole file does not have.
            starts.removeLast();
            resumes.removeLast();
        }
        QStringList pieces;
        QString text;
        for (qsizetype i = 0; i < starts.size(); ++i) {
            // A stretch ends where the next one begins and the last at the end of the data, so
            // together they cover each byte once.
            const qsizetype end = i + 1 < starts.size() ? starts.at(i + 1) : data.size();
            const QByteArray stretch = data.mid(starts.at(i), end - starts.at(i));
            QTextDocument document;
            // Each stretch gets a new document and a new scanner, so the resume point is all it
            // knows of what came before.
            RtfReader::Scanner(stretch, resumes.at(i), &document).finish();
            pieces += describe(document);
            QString words;
            // The same stretch once more, now into a string: the text that a search uses has to
            // agree with the page.
            RtfReader::Scanner(stretch, resumes.at(i), &words).finish();
            // A stretch begins after a paragraph's end, and that end is in neither text, so the
            // line end is put in between them here.
            text += (i > 0 ? QStringLiteral("\n") : QString()) + words;
        }
        QCOMPARE(pieces, describe(whole));
        // The text alone, for find, is the document's text, its slices joined.
        QTextDocument joined;
        RtfReader::load(&joined, data);
        ParagraphSlices::join(&joined);
        // The raw text is used because toPlainText() would also change no-break spaces and line
        // separators, and a difference in those would go unseen.
        QCOMPARE(text, joined.toRawText().replace(QChar::ParagraphSeparator, u'\n'));
    }
}

// Runs with a QCoreApplication only, so it needs no display. A test that makes a widget could not
// run in this program.
QTEST_GUILESS_MAIN(TestRtfReader)
#include "tst_rtfreader.moc"
