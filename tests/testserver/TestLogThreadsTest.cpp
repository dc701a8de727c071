// Qt Test's logger names the running test function and row in each line,
// names the main thread frees as it moves on: a line from another thread
// that reached it at that moment crashed the test process (about one run
// in five of 1,900 rows with a line each). Such lines go to stderr instead.
#include "LogCapture.h"
#include "TestMain.h"

#include <QTest>

#include <thread>

class TestLogThreadsTest : public QObject
{
    Q_OBJECT

private slots:
    void linesFromOtherThreadsPassQtTestsLoggerBy()
    {
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^from another thread$")));
        LogCapture log;
        std::thread([] { qWarning("from another thread"); }).join();
        QCOMPARE(log.count(QStringLiteral("from another thread")), 1);
    }

    void linesFromTheMainThreadStillReachIt()
    {
        QTest::ignoreMessage(QtWarningMsg, "from the main thread");
        qWarning("from the main thread");
    }
};

TAVRIX_TEST(TestLogThreadsTest)
#include "TestLogThreadsTest.moc"
