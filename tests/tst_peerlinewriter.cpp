// How the peer's numbered lines are drawn on the page: in place while the page ends with the line
// in progress, below a note or an own line otherwise, and never twice.
#include "pagewriter.h"
#include "peerlinewriter.h"

#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>

class PeerLineWriterTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linesAreDrawnOnceWhereTheyBelong_data();
    void linesAreDrawnOnceWhereTheyBelong();
};

void PeerLineWriterTest::linesAreDrawnOnceWhereTheyBelong_data()
{
    // Each step: "N:text" is peer line N with its whole text so far, "note:text" a note drawn
    // below, "clear" a cleared page. `page`: the page's lines afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("page");
    QTest::newRow("a line grows in place") << QStringList{"0:Bob: h", "0:Bob: hi"} << QStringList{"Bob: hi"};
    QTest::newRow("a new line") << QStringList{"0:Bob: a", "1:Bob: b"} << QStringList{"Bob: a", "Bob: b"};
    QTest::newRow("after a note the rest goes below it")
        << QStringList{"0:Bob: h", "note:n", "0:Bob: hi"} << QStringList{"Bob: h", "n", "i"};
    QTest::newRow("below the note it grows in place")
        << QStringList{"0:Bob: h", "note:n", "0:Bob: hi", "0:Bob: his"} << QStringList{"Bob: h", "n", "is"};
    QTest::newRow("after a note, nothing new")
        << QStringList{"0:Bob: h;", "note:n", "0:Bob: h;"} << QStringList{"Bob: h;", "n"};
    QTest::newRow("after a note, bytes that start the next line")
        << QStringList{"0:Bob: x;", "note:n", "0:Bob: x;B", "0:Bob: x;Bo", "0:Bob: x;", "1:Bob: y"}
        << QStringList{"Bob: x;", "n", "Bob: y"};
    QTest::newRow("after a note, then another note")
        << QStringList{"0:Bob: h", "note:n", "0:Bob: hi", "note:m", "0:Bob: hip"} << QStringList{"Bob: h", "n", "i", "m", "p"};
    QTest::newRow("after a clear the rest starts the page")
        << QStringList{"0:Bob: h", "clear", "0:Bob: hi"} << QStringList{"i"};
    QTest::newRow("the next line after a note") << QStringList{"0:Bob: a", "note:n", "1:Bob: b"}
                                                << QStringList{"Bob: a", "n", "Bob: b"};
}

void PeerLineWriterTest::linesAreDrawnOnceWhereTheyBelong()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, page);
    QPlainTextEdit edit;
    PeerLineWriter lines(&edit, [] { return false; });
    for (const QString &step : std::as_const(steps)) {
        const qsizetype colon = step.indexOf(QLatin1Char(':'));
        const QString what = step.left(colon);
        if (step == QLatin1String("clear")) {
            lines.flush();
            edit.clear();
        } else if (what == QLatin1String("note")) {
            lines.flush();
            AppendLine(&edit, step.mid(colon + 1), LineColour::Note);
        } else {
            lines.beginRead();
            lines.show(what.toLongLong(), step.mid(colon + 1));
            lines.endRead();
        }
    }
    QCOMPARE(edit.document()->toPlainText().split(QLatin1Char('\n')), page);
}

QTEST_MAIN(PeerLineWriterTest)
#include "tst_peerlinewriter.moc"
