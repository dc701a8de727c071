// The word or sentence a screen reader asks for at an offset of a text: at
// the text's end it is the last one, and the search returns (Qt's own never
// did there, holding the program).
#include "TestMain.h"

#include "platform/AccessibleTextRanges.h"

#include <QTest>

class AccessibleTextTest : public QObject
{
    Q_OBJECT

private slots:
    // Start is the first character's offset and end is one past the last. In "Crabs walk
    // sideways", "sideways" starts at 11 and has 8 letters, so it ends at 19, which is also the
    // text's length.
    void itemAtOffset_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offset");
        QTest::addColumn<bool>("sentence");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        const QString note = QStringLiteral("Crabs walk sideways");
        QTest::newRow("word at the end") << note << 19 << false << QStringLiteral("sideways") << 11 << 19;
        // An offset of -1 stands for the end of the text and gives the same answer as 19. Other
        // negative offsets, such as -3 below, are out of range.
        QTest::newRow("word at the end, as -1") << note << -1 << false << QStringLiteral("sideways") << 11 << 19;
        QTest::newRow("last character's word") << note << 18 << false << QStringLiteral("sideways") << 11 << 19;
        QTest::newRow("first word") << note << 0 << false << QStringLiteral("Crabs") << 0 << 5;
        QTest::newRow("inside a word") << note << 8 << false << QStringLiteral("walk") << 6 << 10;
        QTest::newRow("one word, at its end") << QStringLiteral("learner") << 7 << false << QStringLiteral("learner") << 0 << 7;
        QTest::newRow("sentence at the end") << QStringLiteral("Crabs walk. Gulls fly.") << 22 << true << QStringLiteral("Gulls fly.") << 12 << 22;
        // A sentence keeps the space after it: "Crabs walk. " is 12 characters long and ends where
        // "Gulls" begins.
        QTest::newRow("first sentence") << QStringLiteral("Crabs walk. Gulls fly.") << 3 << true << QStringLiteral("Crabs walk. ") << 0 << 12;
        // With nothing to return, the text is empty and both offsets are -1, as for the two
        // out-of-range rows below.
        QTest::newRow("empty text") << QString() << 0 << false << QString() << -1 << -1;
        QTest::newRow("past the end") << note << 20 << false << QString() << -1 << -1;
        QTest::newRow("before the start") << note << -3 << false << QString() << -1 << -1;
    }

    void itemAtOffset()
    {
        QFETCH(QString, text);
        QFETCH(int, offset);
        QFETCH(bool, sentence);
        QFETCH(QString, item);
        QFETCH(int, start);
        QFETCH(int, end);
        // Both start at 0, so a -1 in the comparison can only have been written by itemAt().
        int startOffset = 0;
        int endOffset = 0;
        const QString found = AccessibleTextRanges::itemAt(text, offset, sentence ? QAccessible::SentenceBoundary : QAccessible::WordBoundary,
                                                           &startOffset, &endOffset);
        QCOMPARE(found, item);
        QCOMPARE(startOffset, start);
        QCOMPARE(endOffset, end);
    }
};

TAVRIX_TEST(AccessibleTextTest)
#include "AccessibleTextTest.moc"
