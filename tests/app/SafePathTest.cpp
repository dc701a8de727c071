/*
 * Checks the rules that keep paths within a given folder: which single names may be joined to it,
 * and which full paths lie below it.
 */
#include "TestMain.h"

#include "util/SafePath.h"

#include <QTest>

class SafePathTest : public QObject
{
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "p123" << true;
        QTest::newRow("email") << "a.b@school.org" << true;
        QTest::newRow("dots inside") << "v1.2" << true;
        QTest::newRow("blank") << " " << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("null") << QString() << false;
        QTest::newRow("dot") << "." << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "a/b" << false;
        QTest::newRow("backslash") << "a\\b" << false;
        // Dots alone refuse only the whole names "." and ".."; two dots within a longer name, as
        // in "take..2.wav", do not lead to the parent folder.
        QTest::newRow("double dot inside") << "a..b" << true;
        QTest::newRow("double dot before the extension") << "take..2.wav" << true;
        QTest::newRow("ends in a double dot") << "take.." << true;
        QTest::newRow("starts with a double dot") << "..take" << true;
        QTest::newRow("three dots") << "..." << true;
        QTest::newRow("dot dot then slash") << "../" << false;
        QTest::newRow("dot dot behind backslash") << "a\\.." << false;
        QTest::newRow("traversal") << "../etc" << false;
        QTest::newRow("absolute") << "/etc" << false;
        // The NUL is appended as a QChar because inside the literal it would end the string at
        // "a".
        QTest::newRow("nul") << QString("a") + QChar(u'\0') << false;
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(SafePath::isSafeName(name), safe);
        // An unsafe name gives an empty path, so callers have to check for that before using the
        // result.
        QCOMPARE(SafePath::childPath("/data", name).isEmpty(), !safe);
        if (safe)
            QCOMPARE(SafePath::childPath("/data", name), "/data/" + name);
    }

    void inside_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inside");
        QTest::newRow("child") << "/data/a" << true;
        QTest::newRow("deep") << "/data/a/b/c" << true;
        QTest::newRow("the folder itself") << "/data" << false;
        QTest::newRow("trailing slash") << "/data/" << false;
        // The path begins with the text "/data", so a plain prefix comparison would wrongly accept
        // it.
        QTest::newRow("sibling prefix") << "/database/x" << false;
        // The two ".." steps undo "a" and "data", which leaves "/etc".
        QTest::newRow("escaping") << "/data/a/../../etc" << false;
        QTest::newRow("outside") << "/etc/passwd" << false;
    }
    void inside()
    {
        QFETCH(QString, path);
        QFETCH(bool, inside);
        QCOMPARE(SafePath::isInside("/data", path), inside);
        // A trailing slash on the folder must not change the answer.
        QCOMPARE(SafePath::isInside("/data/", path), inside);
    }
};

TAVRIX_TEST(SafePathTest)
#include "SafePathTest.moc"
