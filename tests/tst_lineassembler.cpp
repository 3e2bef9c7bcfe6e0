// Finding where the peer's lines start in the bytes of a connection, however they were cut and
// joined on the way, with a clock the test sets.
#include "classicprotocol.h"
#include "lineassembler.h"
#include "linecipher.h"
#include "notices.h"
#include "windows1252.h"

#include <QTest>

namespace {

using Shown = LineAssembler::Shown;
using Lines = QList<QByteArray>;

QByteArray lineOfLength(int length)
{
    QByteArray line = "Bob: ";
    for (int i = 0; line.size() < length; ++i)
        line.append(char('a' + i % 26));
    return line.left(length);
}

QByteArray plainOf(const QList<Shown> &shown)
{
    return shown.isEmpty() ? QByteArray() : shown.last().plain;
}

// Draws what a read shows on a page where nothing else is drawn: a line's number shown before
// replaces that line.
void drawOn(Lines &page, qint64 &lastLine, const QList<Shown> &shown)
{
    for (const Shown &line : shown) {
        if (!page.isEmpty() && line.line == lastLine)
            page.last() = line.plain;
        else
            page.append(line.plain);
        lastLine = line.line;
    }
}

// What a copy of the program puts on the wire when `name` sends `text`.
QByteArray sent(const QString &name, const QString &text)
{
    return ClassicProtocol().encodeLine(name, text, 0).bytes;
}

// The page a list of reads leaves, each read `gapMs` after the one before; nothing else is drawn
// between them.
Lines pageAfter(const QList<QByteArray> &reads, qint64 gapMs)
{
    LineAssembler lines;
    Lines page;
    qint64 lastLine = -1;
    qint64 now = 1000;
    for (const QByteArray &read : reads) {
        drawOn(page, lastLine, lines.receive(read, now));
        now += gapMs;
    }
    return page;
}

QList<QByteArray> cutAt(const QByteArray &stream, QList<qsizetype> cuts)
{
    QList<QByteArray> reads;
    qsizetype from = 0;
    cuts.append(stream.size());
    for (const qsizetype cut : std::as_const(cuts)) {
        reads.append(stream.mid(from, cut - from));
        from = cut;
    }
    return reads;
}

QByteArray joined(const QList<QByteArray> &pieces)
{
    QByteArray all;
    for (const QByteArray &piece : pieces)
        all += piece;
    return all;
}

QString described(const Lines &lines)
{
    QStringList shown;
    for (const QByteArray &line : lines)
        shown << QLatin1Char('"') + Windows1252::toUnicode(line) + QLatin1Char('"');
    return shown.join(QLatin1String(", "));
}

} // namespace

class LineAssemblerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // However the bytes come, the lines a copy of the program sent show whole, one per page line.
    void everyArrivalShowsTheLinesWhole_data();
    void everyArrivalShowsTheLinesWhole();

    void aSplitLineIsShownWholeInPlace_data();
    void aSplitLineIsShownWholeInPlace();
    void linesFarApartStartAfresh_data();
    void linesFarApartStartAfresh();
    void aPrefixCutByTheReadShowsAtOnceAndMovesToItsLine();
    void aFullReadHoldsBackWhatTheNextReadDecides_data();
    void aFullReadHoldsBackWhatTheNextReadDecides();
    void aHeldBackByteIsShownOnceWhenALineCameBetween_data();
    void aHeldBackByteIsShownOnceWhenALineCameBetween();
    void anotherConnectionStartsAfresh();
    void aLineIsContinuedUpToTheLimitOnly();
    void aLongReadBecomesLinesOfTheLimit();
    void anEmptyReadShowsAnEmptyLineOnlyWhenItStartsOne();

    void foreignBytesShowAndTheClockSeparatesThem_data();
    void foreignBytesShowAndTheClockSeparatesThem();
    void aNameIsLearntUpToItsLimit_data();
    void aNameIsLearntUpToItsLimit();
    void theLatestNamesAreKept();
    void bytesThatLookLikePrefixesEverywhereCostBoundedWork();
};

void LineAssemblerTest::everyArrivalShowsTheLinesWhole_data()
{
    QTest::addColumn<QList<QByteArray>>("wire");
    QTest::addColumn<Lines>("expected");

    const auto row = [](const char *tag, const QList<std::pair<QString, QString>> &lines, Lines expected = {}) {
        QList<QByteArray> wire;
        Lines plain;
        for (const auto &[name, text] : lines) {
            wire << sent(name, text);
            plain << DecipherText(wire.last());
        }
        QTest::newRow(tag) << wire << (expected.isEmpty() ? plain : expected);
    };
    row("odd and even lengths",
        {{"Bob", "hello there"}, {"Bob", "odd"}, {"Bob", "ev"}, {"Bob", "x"}, {"Bob", "a longer line, 123!"}});
    row("a name change, the next line right behind it",
        {{"Bob", "hi"}, {"Bob", "Changed name to Robert"}, {"Robert", "me again"}, {"Robert", "x"}});
    row("a name with \": \"", {{"A: B", "hi"}, {"A: B", "odd"}, {"A: B", "there"}});
    row("a change to a name with \": \"",
        {{"Bob", "hi"}, {"Bob", "Changed name to A: B"}, {"A: B", "odd"}, {"A: B", "yes"}});
    row("a name with characters the line cannot carry",
        {{QStringLiteral("Jürgen 😀"), "hi"}, {QStringLiteral("Jürgen 😀"), "odd"}, {QStringLiteral("Jürgen 😀"), "yes"}});
    row("a name of which nothing is carried", {{QStringLiteral("中"), "hi"}, {QStringLiteral("中"), "odd"}, {QStringLiteral("中"), "x"}});
    row("a change to a name of which nothing is carried",
        {{"Bob", "hi"}, {"Bob", QStringLiteral("Changed name to 中")}, {QStringLiteral("中"), "odd"}, {QStringLiteral("中"), "x"}});
    row("a literal \"Changed name to\" typed by the peer",
        {{"Bob", "Changed name to Zed"}, {"Bob", "still Bob"}, {"Bob", "odd"}, {"Bob", "Changed name to"}, {"Bob", "ok"}});
    row("two name changes", {{"Ann", "a"}, {"Ann", "Changed name to Bo"}, {"Bo", "b"}, {"Bo", "Changed name to Cy"}, {"Cy", "c"}});
    row("the default name", {{"User", "hi"}, {"User", "odd"}});
    // The peer's own "name: " inside a line: at an odd position it splits the line into the same
    // characters; at an even position the line stays whole.
    row("the prefix typed at an odd position", {{"Bob", "I said Bob: yes"}, {"Bob", "ok"}},
        {"Bob: I said ", "Bob: yes", "Bob: ok"});
    row("the prefix typed at an even position", {{"Bob", "I say Bob: yes"}, {"Bob", "ok"}});

    QList<QByteArray> absent{AbsentNotice(), sent("Ann", "back soon"), sent("Ann", "odd")};
    QTest::newRow("the absent notice, then lines")
        << absent << Lines{DecipherText(AbsentNotice()), "Ann: back soon", "Ann: odd"};
    QTest::newRow("the busy notice") << QList<QByteArray>{BusyNotice()} << Lines{DecipherText(BusyNotice())};
}

// Each row is replayed in every way the network may hand it over: line by line, all in one read,
// cut into two or three reads at every offset (so also inside a prefix), one byte per read, two to
// five lines per read; and with reads at the same instant or seconds apart.
void LineAssemblerTest::everyArrivalShowsTheLinesWhole()
{
    QFETCH(QList<QByteArray>, wire);
    QFETCH(Lines, expected);
    const QByteArray stream = joined(wire);

    QList<std::pair<QString, QList<QByteArray>>> arrivals;
    arrivals.append({QStringLiteral("line by line"), wire});
    arrivals.append({QStringLiteral("all in one read"), {stream}});
    QList<QByteArray> bytes;
    for (const char byte : stream)
        bytes.append(QByteArray(1, byte));
    arrivals.append({QStringLiteral("a byte per read"), bytes});
    for (qsizetype perRead = 2; perRead <= 5; ++perRead) {
        QList<QByteArray> reads;
        for (qsizetype i = 0; i < wire.size(); i += perRead)
            reads.append(joined(wire.mid(i, perRead)));
        arrivals.append({QStringLiteral("%1 lines per read").arg(perRead), reads});
    }
    for (qsizetype cut = 1; cut < stream.size(); ++cut)
        arrivals.append({QStringLiteral("cut at %1").arg(cut), cutAt(stream, {cut})});
    for (qsizetype first = 1; first < stream.size(); first += 3) {
        for (qsizetype second = first + 1; second < stream.size(); second += 2)
            arrivals.append({QStringLiteral("cut at %1 and %2").arg(first).arg(second), cutAt(stream, {first, second})});
    }

    for (const qint64 gapMs : {0, 1000, 5000}) {
        for (const auto &[how, reads] : std::as_const(arrivals)) {
            const Lines page = pageAfter(reads, gapMs);
            QVERIFY2(page == expected, qPrintable(QStringLiteral("%1, %2 ms apart: %3").arg(how).arg(gapMs).arg(described(page))));
        }
    }
}

void LineAssemblerTest::aSplitLineIsShownWholeInPlace_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("gapMs");
    for (const int gap : {0, 1, 5, 30, 400, 5000}) {
        QTest::addRow("odd split, %d ms", gap) << 41 << 17 << gap;
        QTest::addRow("even split, %d ms", gap) << 41 << 20 << gap;
        QTest::addRow("even line, odd split, %d ms", gap) << 40 << 1 << gap;
    }
}

// The first part shows at once; the rest turns it into the whole line, on the same line.
void LineAssemblerTest::aSplitLineIsShownWholeInPlace()
{
    QFETCH(int, length);
    QFETCH(int, split);
    QFETCH(int, gapMs);
    const QByteArray plain = lineOfLength(length);
    const QByteArray wire = EncipherText(plain);
    LineAssembler lines;

    const QList<Shown> firstPart = lines.receive(wire.left(split), 5000);
    QCOMPARE(firstPart, (QList<Shown>{Shown{0, plain.left(split)}}));

    const QList<Shown> rest = lines.receive(wire.mid(split), 5000 + gapMs);
    QCOMPARE(rest, (QList<Shown>{Shown{0, plain}}));
}

void LineAssemblerTest::linesFarApartStartAfresh_data()
{
    QTest::addColumn<int>("gapMs");
    QTest::newRow("at the same instant") << 0;
    QTest::newRow("just past the window") << int(LineAssembler::ContinuationWindowMs + 1);
    QTest::newRow("a second apart") << 1000;
}

// Two lines are two lines, each deciphered from position 1, also after an odd one.
void LineAssemblerTest::linesFarApartStartAfresh()
{
    QFETCH(int, gapMs);
    const QByteArray one = lineOfLength(13);
    const QByteArray two = lineOfLength(20);
    LineAssembler lines;
    QCOMPARE(lines.receive(EncipherText(one), 100), (QList<Shown>{Shown{0, one}}));
    QCOMPARE(lines.receive(EncipherText(two), 100 + gapMs), (QList<Shown>{Shown{1, two}}));
}

// The start of the next line's prefix ends a read: it shows on the line in progress until the
// next read says where it belongs, then that line is shown without it and the new line with it.
void LineAssemblerTest::aPrefixCutByTheReadShowsAtOnceAndMovesToItsLine()
{
    const QByteArray one = "Bob: one";
    const QByteArray two = "Bob: two";
    const QByteArray stream = EncipherText(one) + EncipherText(two);
    LineAssembler lines;
    const QList<Shown> first = lines.receive(stream.left(one.size() + 2), 0);
    QCOMPARE(first.size(), 1);
    QCOMPARE(first.first().plain.size(), one.size() + 2);
    const QList<Shown> rest = lines.receive(stream.mid(one.size() + 2), 0);
    QCOMPARE(rest, (QList<Shown>{Shown{0, one}, Shown{1, two}}));
}

void LineAssemblerTest::aHeldBackByteIsShownOnceWhenALineCameBetween_data()
{
    QTest::addColumn<bool>("inOneRead");
    QTest::newRow("the next line whole") << true;
    QTest::newRow("the next line a byte at a time") << false;
}

// A line whose last byte is also the first byte of the prefix: that byte shows at once, on its
// line, and stays there, however the next line comes. (That it shows once also when an own line or
// a note came between is the page's part: tst_peerlinewriter.)
void LineAssemblerTest::aHeldBackByteIsShownOnceWhenALineCameBetween()
{
    QFETCH(bool, inOneRead);
    const char prefixStart = EncipherText("Bob: ").front();
    QByteArray one;
    for (const unsigned char c : CharacterSet) {
        const QByteArray candidate = QByteArray("Bob: line 1") + char(c);
        if (EncipherText(candidate).back() == prefixStart)
            one = candidate;
    }
    QVERIFY(!one.isEmpty());
    const QByteArray two = "Bob: line 2";
    LineAssembler lines;
    QCOMPARE(lines.receive(EncipherText(one), 0), (QList<Shown>{Shown{0, one}}));
    QList<Shown> shown;
    if (inOneRead) {
        shown = lines.receive(EncipherText(two), 0);
    } else {
        for (const char byte : EncipherText(two))
            shown += lines.receive(QByteArray(1, byte), 0);
    }
    QVERIFY(!shown.isEmpty());
    QByteArray lastOfOne = one;
    for (const Shown &line : std::as_const(shown)) {
        if (line.line == 0) {
            // Bytes that may start the next line show on it only until they do.
            QVERIFY2(line.plain.startsWith(one) && (one + two).startsWith(line.plain), line.plain.constData());
            lastOfOne = line.plain;
        } else {
            QVERIFY2(line.line == 1 && two.startsWith(line.plain), line.plain.constData());
        }
    }
    QCOMPARE(lastOfOne, one);
    QCOMPARE(shown.last(), (Shown{1, two}));
}

// Each connection has its own assembler: a line cut short on one never continues on the next.
void LineAssemblerTest::anotherConnectionStartsAfresh()
{
    const QByteArray plain = "Cy: " + lineOfLength(15);
    LineAssembler first;
    first.receive(EncipherText(lineOfLength(15)).left(7), 0);
    LineAssembler second;
    const QList<Shown> shown = second.receive(EncipherText(plain), 0);
    QCOMPARE(shown, (QList<Shown>{Shown{0, plain}}));
}

// A flooding peer never makes a line grow without end: past the limit its bytes start a new line,
// and no byte is lost or deciphered at a wrong position.
void LineAssemblerTest::aLineIsContinuedUpToTheLimitOnly()
{
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    const QByteArray plain = lineOfLength(int(Limit + 101));
    const QByteArray wire = EncipherText(plain);
    LineAssembler lines;
    QCOMPARE(plainOf(lines.receive(wire.left(Limit - 51), 0)), plain.left(Limit - 51));
    const QList<Shown> shown = lines.receive(wire.mid(Limit - 51), 0);
    QCOMPARE(shown, (QList<Shown>{Shown{0, plain.left(Limit)}, Shown{1, plain.mid(Limit)}}));
}

void LineAssemblerTest::aLongReadBecomesLinesOfTheLimit()
{
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    const QByteArray plain = lineOfLength(int(2 * Limit + 3));
    LineAssembler lines;
    const QList<Shown> shown = lines.receive(EncipherText(plain), 0);
    QCOMPARE(shown.size(), 3);
    QByteArray all;
    for (const Shown &line : shown) {
        QCOMPARE(line.line, qint64(shown.indexOf(line)));
        QVERIFY(line.plain.size() <= Limit);
        all += line.plain;
    }
    QCOMPARE(all, plain);
}

void LineAssemblerTest::anEmptyReadShowsAnEmptyLineOnlyWhenItStartsOne()
{
    LineAssembler lines;
    QCOMPARE(lines.receive({}, 0), (QList<Shown>{Shown{0, QByteArray()}}));
    QVERIFY(lines.receive({}, 1000).isEmpty());
    // The empty line is the line in progress: what comes next is shown on it.
    QCOMPARE(lines.receive(EncipherText("Bob: hi"), 2000), (QList<Shown>{Shown{0, "Bob: hi"}}));
    QVERIFY(lines.receive({}, 3000).isEmpty());
}

void LineAssemblerTest::aFullReadHoldsBackWhatTheNextReadDecides_data()
{
    QTest::addColumn<qsizetype>("readSize");
    QTest::addColumn<bool>("heldBack");
    QTest::addColumn<bool>("followUpIsEmpty");
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    QTest::newRow("a short read, the rest next") << Limit - 1 << false << false;
    QTest::newRow("a full read, the rest next") << Limit << true << false;
    QTest::newRow("a full read, then an empty one") << Limit << true << true;
}

// The bytes at the end of a read that may start the next line show at once, except after a full
// read, when more comes at once: then the line in progress is never shown longer than it is (a
// narrower last line can cost the page a pass over all its lines). The next read decides or, when
// it brings nothing, shows them.
void LineAssemblerTest::aFullReadHoldsBackWhatTheNextReadDecides()
{
    QFETCH(qsizetype, readSize);
    QFETCH(bool, heldBack);
    QFETCH(bool, followUpIsEmpty);
    constexpr qsizetype Limit = LineAssembler::LineLimitBytes;
    const QByteArray first = lineOfLength(int(Limit - 2));
    const QByteArray stream = EncipherText(first) + EncipherText("Bob: hi");
    LineAssembler lines;
    const QList<Shown> shown = lines.receive(stream.left(readSize), 1000);
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.first().plain, heldBack ? first : DecipherText(stream.left(readSize)));

    Lines page{shown.first().plain};
    if (followUpIsEmpty) {
        const QList<Shown> later = lines.receive({}, 1020);
        QCOMPARE(later, (QList<Shown>{Shown{0, DecipherText(stream.left(readSize))}}));
        QVERIFY(lines.receive({}, 1040).isEmpty());
        page.last() = later.first().plain;
    }
    for (const Shown &line : lines.receive(stream.mid(readSize), 1040)) {
        if (line.line == 0) {
            // Shorter than before only where the held bytes had been shown.
            QCOMPARE(line.plain.size() < page.last().size(), !heldBack || followUpIsEmpty);
            page.last() = line.plain;
        } else {
            page.append(line.plain);
        }
    }
    QCOMPARE(page, (Lines{first, "Bob: hi"}));
}

void LineAssemblerTest::foreignBytesShowAndTheClockSeparatesThem_data()
{
    QTest::addColumn<qint64>("gapMs");
    QTest::addColumn<bool>("separate");
    QTest::newRow("at the same instant") << qint64(0) << false;
    QTest::newRow("at the edge of the window") << LineAssembler::ContinuationWindowMs << false;
    QTest::newRow("just past the window") << LineAssembler::ContinuationWindowMs + 1 << true;
    QTest::newRow("seconds apart") << qint64(5000) << true;
}

// Bytes that no copy of the program sends (another program, noise) still show, every member of
// the set; only for them does the time between reads decide whether a read starts a line.
void LineAssemblerTest::foreignBytesShowAndTheClockSeparatesThem()
{
    QFETCH(qint64, gapMs);
    QFETCH(bool, separate);
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    const QByteArray markup = EncipherText("<b>bold</b> &lt;");
    const Lines page = pageAfter({everyByte, markup}, gapMs);
    if (separate) {
        QCOMPARE(page.size(), 2);
        QCOMPARE(page.first(), DecipherText(everyByte));
        QCOMPARE(page.last(), QByteArray("<b>bold</b> &lt;"));
    } else {
        QCOMPARE(page, Lines{DecipherText(everyByte + markup)});
    }
    QCOMPARE(DecipherText(everyByte).size(), CharacterSetSize);

    // A line of the program's under a name it knows still shows whole after them.
    const Lines after = pageAfter({everyByte, markup, EncipherText("User: hi")}, gapMs);
    QCOMPARE(after.last(), QByteArray("User: hi"));
}

void LineAssemblerTest::aNameIsLearntUpToItsLimit_data()
{
    QTest::addColumn<int>("nameLength");
    QTest::addColumn<bool>("learnt");
    QTest::newRow("one character") << 1 << true;
    QTest::newRow("at the limit") << int(LineAssembler::NameLimitBytes) << true;
    QTest::newRow("just past the limit") << int(LineAssembler::NameLimitBytes + 1) << false;
    QTest::newRow("far past the limit") << 5000 << false;
}

// A first line whose ": " comes later than any name can reach is not taken as a name.
void LineAssemblerTest::aNameIsLearntUpToItsLimit()
{
    QFETCH(int, nameLength);
    QFETCH(bool, learnt);
    QByteArray name;
    for (int i = 0; name.size() < nameLength; ++i)
        name.append(char('a' + i % 26));
    LineAssembler lines;
    lines.receive(EncipherText(name + ": hi"), 0);
    QCOMPARE(lines.knownNames().contains(name), learnt);
    // The learnt name finds the next line even when it comes in the same read as the first.
    if (learnt) {
        const Lines page = pageAfter({EncipherText(name + ": odd") + EncipherText(name + ": next")}, 0);
        QCOMPARE(page, (Lines{name + ": odd", name + ": next"}));
    }
}

void LineAssemblerTest::theLatestNamesAreKept()
{
    LineAssembler lines;
    QByteArray stream;
    QByteArray name = "N0";
    stream += EncipherText(name + ": hi");
    for (int i = 1; i <= LineAssembler::KnownNames; ++i) {
        const QByteArray next = "N" + QByteArray::number(i);
        stream += EncipherText(name + ": Changed name to " + next);
        name = next;
        stream += EncipherText(name + ": hi");
    }
    lines.receive(stream, 0);
    const QList<QByteArray> known = lines.knownNames();
    QCOMPARE(known.size(), LineAssembler::KnownNames);
    QCOMPARE(known.first(), name);
    QVERIFY(known.contains("N1"));
    QVERIFY(!known.contains("N0"));
    QVERIFY(!known.contains("User"));
}

// A stream built so that almost every byte starts a known prefix: it is still taken in one pass,
// and nothing is lost.
void LineAssemblerTest::bytesThatLookLikePrefixesEverywhereCostBoundedWork()
{
    const QByteArray name(int(LineAssembler::NameLimitBytes), 'a');
    LineAssembler lines;
    const QList<Shown> first = lines.receive(EncipherText(name + ": hi"), 0);
    QCOMPARE(first.size(), 1);
    // "aaaa..." without the ": " matches the prefix as far as the name goes, at every other byte.
    const QByteArray lookalike = EncipherText(QByteArray(int(LineAssembler::LineLimitBytes), 'a'));
    Lines page;
    qint64 lastLine = -1;
    drawOn(page, lastLine, first);
    for (int read = 0; read < 8; ++read)
        drawOn(page, lastLine, lines.receive(lookalike, 0));
    // Each read was full: the connection reads once more, and the last one's held bytes show.
    drawOn(page, lastLine, lines.receive({}, 0));
    qsizetype characters = 0;
    for (const QByteArray &line : std::as_const(page)) {
        QVERIFY(line.size() <= LineAssembler::LineLimitBytes);
        characters += line.size();
    }
    QCOMPARE(characters, name.size() + 4 + 8 * LineAssembler::LineLimitBytes);
}

QTEST_GUILESS_MAIN(LineAssemblerTest)
#include "tst_lineassembler.moc"
