/*
 * Checks how upserts into the two recordings tables behave while a RecordingsTables::WriteBatch is
 * alive. A SQLite commit hook, put on connections as they open, counts commits in a global
 * counter, and the tests compare that count before and after the batch leaves its scope. Stored
 * rows are then read back with plain SQL through the path kept in m_db. The observer has to be in
 * place before a batch opens its connection, or its commits would go uncounted.
 */
#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"
#include "productdb/RecordingsTables.h"
#include "productdb/Sqlite.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <atomic>

using namespace productdbtest;
using VO = DataObjectAnnotationFilesVO;

namespace {

// Global because the hook is a plain C callback: a lambda without captures cannot reach the test
// object.
std::atomic<int> gCommits{0};

VO record(const QString &object, const QString &hotspot, const QString &isDirty)
{
    VO r;
    r.userID = QStringLiteral("Ann");
    r.productID = QStringLiteral("P1");
    r.objectID = object;
    r.hotspotID = hotspot;
    r.isDirty = isDirty;
    r.resourceType = hotspot.isEmpty() ? QStringLiteral("1") : QStringLiteral("2");
    // The path is built below the current download path, so init() must set that path first. The
    // stored value is relative to it: "/ann/o7.wav" for object "o7".
    r.fileLocalPath = TavrixManager::singletonInstance()->productDownloadPath() + QStringLiteral("/ann/%1.wav").arg(object);
    return r;
}

} // namespace

// Upserts of both recordings tables inside a write batch: one commit for all
// of them, the same rows as without a batch.
class RecordingsWriteBatchTest : public QObject
{
    Q_OBJECT

    QString m_db;

private slots:
    void init()
    {
        const QString data = freshFolders();
        QDir().mkpath(data + QStringLiteral("/content/en"));
        TavrixManager::singletonInstance()->setProductDownloadPath(data + QStringLiteral("/content/en"));
        m_db = DatabaseAnnotationFilesConnect::connectToDatabase();
        gCommits = 0;
        sqlite::Database::setOpenObserverForTesting([](sqlite3 *db) {
            // Returning 0 lets the commit go on; any other value would make SQLite roll it back.
            sqlite3_commit_hook(db, [](void *) { ++gCommits; return 0; }, nullptr);
        });
    }

    void cleanup() { sqlite::Database::setOpenObserverForTesting(nullptr); }

    void oneCommitForEveryUpsert()
    {
        DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(record("o1", "", "false"));
        // Without a batch one upsert commits by itself. This also proves that the hook counts, so
        // the 0 expected later means something.
        QCOMPARE(gCommits.load(), 1);
        gCommits = 0;
        {
            RecordingsTables::WriteBatch batch;
            {
                RecordingsTables::WriteBatch inner; // joins the outer one
                for (int i = 0; i < 20; ++i)
                    DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(record(QStringLiteral("o%1").arg(i), "", "true"));
            }
            DBAnnotationFilesDataTeacherSubmissionConnect::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(record("o1", "h1", "true"));
            // Refused (outside the content folder): the others still go in.
            VO outside = record("o99", "", "true");
            outside.fileLocalPath = QStringLiteral("/etc/o99.wav");
            DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(outside);
            // Still 0 although the inner batch has already ended: its end must not commit. The
            // commit comes when the outer batch leaves the scope below.
            QCOMPARE(gCommits.load(), 0);
        }
        QCOMPARE(gCommits.load(), 1);
        // The loop writes o0 to o19. Row o1 existed already and is updated, not doubled, and o99
        // was refused, which leaves 20.
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM AnnotationFilesData"), QStringLiteral("20"));
        QCOMPARE(scalar(m_db, "SELECT isDirty FROM AnnotationFilesData WHERE objectID = 'o1' AND userID = 'ann'"), QStringLiteral("true"));
        QCOMPARE(scalar(m_db, "SELECT fileLocalPath FROM AnnotationFilesData WHERE objectID = 'o7'"), QStringLiteral("/ann/o7.wav"));
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM AnnotationFilesDataTeacherSubmission"), QStringLiteral("1"));
    }

    // Without a file to open, each upsert goes on alone and fails alone.
    void aBatchThatCannotOpen()
    {
        // Must come after init(), which sets up working folders; an empty data path leaves the
        // batch nothing to open, so current() stays null.
        TavrixManager::singletonInstance()->setDataDownloadPath(QString());
        {
            RecordingsTables::WriteBatch batch;
            QVERIFY(!RecordingsTables::WriteBatch::current());
            DatabaseAnnotationFilesConnect::addAudioRecordingInfoInAnnotationFilesTable(record("o1", "", "true"));
        }
        QCOMPARE(gCommits.load(), 0);
    }
};

TAVRIX_TEST(RecordingsWriteBatchTest)
#include "RecordingsWriteBatchTest.moc"
