#include "ProductDbSupport.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "productdb/DBAnnotationFilesDataTeacherSubmissionConnect.h"
#include "productdb/DatabaseAnnotationFilesConnect.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <thread>

using namespace productdbtest;
using VO = DataObjectAnnotationFilesVO;
using Pages = DatabaseAnnotationFilesConnect;
using Submissions = DBAnnotationFilesDataTeacherSubmissionConnect;

namespace {

// Page rows: user, product, object, isDirty, actionType.
const QList<QStringList> kPageRows{
    {"ann", "P1", "o-pending", "false", "insert"},
    {"ann", "P1", "o-synced", "true", "update"},
    {"ann", "P1", "o-archived", "true", "DELETE"},
    {"ann", "P1", "o-delete-unsent", "false", "DELETE"},
    {"ann", "P1", "o-True", "True", "update"},
    {"ann", "P1", "o-lower-delete", "true", "delete"},
    {"ann", "P2", "o-other-product", "true", "update"},
    {"ann", "p1", "o-product-case", "true", "update"},
    {"bob", "P1", "o-bob", "false", "insert"},
};

// Teacher-submission rows: user, product, object, hotspot, isDirty, actionType, resourceStatus.
const QList<QStringList> kSubmissionRows{
    {"ann", "P1", "obj1", "h-pending", "false", "insert", "PENDINGSUBMIT"},
    {"ann", "P1", "obj2", "h-pending", "false", "insert", "NOTSUBMIT"},
    {"ann", "P1", "obj1", "h-synced", "true", "update", "SUBMIT"},
    {"ann", "P1", "obj1", "h-notsubmit", "true", "update", "NOTSUBMIT"},
    {"ann", "P1", "obj1", "h-handin", "true", "update", "PENDINGSUBMIT"},
    {"ann", "P1", "obj1", "h-handin-lower", "true", "update", "pendingsubmit"},
    {"ann", "P1", "obj1", "h-True", "True", "update", "PENDINGSUBMIT"},
    {"ann", "P1", "obj1", "h-archived", "true", "DELETE", "SUBMIT"},
    {"ann", "P1", "obj1", "h-archived-unsent", "false", "DELETE", "NOTSUBMIT"},
    {"ann", "P2", "obj1", "h-other-product", "true", "update", "SUBMIT"},
    {"bob", "P1", "obj1", "h-bob", "true", "update", "PENDINGSUBMIT"},
};

QString submissionKey(const VO &r)
{
    return r.objectID + u'/' + r.hotspotID;
}

QStringList sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

QStringList pageKeys(const QList<VO> &records)
{
    QStringList keys;
    for (const VO &r : records)
        keys << r.objectID;
    return sorted(keys);
}

QStringList submissionKeys(const QList<VO> &records)
{
    QStringList keys;
    for (const VO &r : records)
        keys << submissionKey(r);
    return sorted(keys);
}

VO pageRecord(const QString &user, const QString &object, const QString &path = QString())
{
    VO r;
    r.userID = user;
    r.productID = QStringLiteral("P1");
    r.objectID = object;
    r.pageTitle = QStringLiteral("Page ") + object;
    r.fileLocalPath = path;
    r.actionType = ACTION_TYPE_INSERT;
    r.resourceType = QStringLiteral("1");
    r.isDirty = QStringLiteral("false");
    return r;
}

VO submissionRecord(const QString &user, const QString &object, const QString &hotspot, const QString &path = QString())
{
    VO r = pageRecord(user, object, path);
    r.hotspotID = hotspot;
    r.resourceType = QStringLiteral("2");
    r.resourceStatus = AUDIO_RECORDING_TEACHER_SUBMISSION_NOT_SUBMIT;
    return r;
}

} // namespace

// The page-recordings and teacher-submission tables of the recordings
// database, on real files in a fresh data folder per test.
class RecordingsTablesTest : public QObject
{
    Q_OBJECT

    QString m_db;
    QString m_content;

    QString count(const QString &table) { return scalar(m_db, "SELECT count(*) FROM " + table); }

    void seedFixture()
    {
        QString sql = QStringLiteral("BEGIN;");
        for (const QStringList &r : kPageRows) {
            sql += QStringLiteral("INSERT INTO AnnotationFilesData VALUES('%1','%2','%3','','title','','/%2/UserData/%1/AudioRecordings/%3.wav',"
                                  "'','%5','1','%4');")
                       .arg(r[0], r[1], r[2], r[3], r[4]);
        }
        for (const QStringList &r : kSubmissionRows) {
            sql += QStringLiteral("INSERT INTO AnnotationFilesDataTeacherSubmission VALUES('%1','%2','%4','','%3','title','',"
                                  "'/%2/UserData/%1/AudioRecordings/%3-%4.wav','','%6','%7','%5','','','','','','','2');")
                       .arg(r[0], r[1], r[2], r[3], r[4], r[5], r[6]);
        }
        exec(m_db, sql + QStringLiteral("COMMIT;"));
    }

    // Replaces a table by one with the same columns and no key, as files
    // from old versions may have it.
    void dropKey(const QString &table)
    {
        const QStringList names = columns(m_db, table);
        exec(m_db, QStringLiteral("DROP TABLE %1; CREATE TABLE %1 (%2 TEXT)").arg(table, names.join(QStringLiteral(" TEXT, "))));
    }

private slots:
    void init()
    {
        const QString data = freshFolders();
        m_content = data + QStringLiteral("/content/en");
        QDir().mkpath(m_content);
        TavrixManager::singletonInstance()->setProductDownloadPath(m_content);
        m_db = DatabaseAnnotationFilesConnect::connectToDatabase();
        QVERIFY(QFile::exists(m_db));
    }

    void newRecordsAreEmptyTexts()
    {
        const VO r;
        for (const QString &field : {r.userID, r.productID, r.objectID, r.transactionID, r.pageTitle, r.fileDownloadPath, r.fileLocalPath,
                                     r.fileChecksum, r.actionType, r.resourceType, r.isDirty, r.hotspotID, r.resourceTitle,
                                     r.resourceDescription, r.resourceDuration, r.resourceRecordingDataType, r.resourceRecordingType,
                                     r.resourceStatus, r.visibilityToTeacher}) {
            QVERIFY(!field.isNull());
            QVERIFY(field.isEmpty());
        }
    }

    // One fixture, every query: (query, user in any case, product) → keys.
    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QStringList>("expected");

        const QStringList annP1Pages{"o-pending", "o-synced", "o-archived", "o-delete-unsent", "o-True", "o-lower-delete"};
        QTest::newRow("pages: all rows") << "pages-all" << "ANN" << "P1" << annP1Pages;
        QTest::newRow("pages: object ids") << "pages-ids" << "Ann" << "P1" << annP1Pages;
        QTest::newRow("pages: live rows of type 1") << "pages-type" << "ann" << "P1"
                                                    << QStringList{"o-pending", "o-synced", "o-True", "o-lower-delete"};
        QTest::newRow("pages: pending") << "pages-pending" << "aNN" << "P1" << QStringList{"o-pending", "o-delete-unsent"};
        QTest::newRow("pages: archived") << "pages-archived" << "ann" << "P1" << QStringList{"o-archived"};
        QTest::newRow("pages: product matches exactly") << "pages-all" << "ann" << "p1" << QStringList{"o-product-case"};
        QTest::newRow("pages: other user") << "pages-pending" << "BOB" << "P1" << QStringList{"o-bob"};
        QTest::newRow("pages: nobody") << "pages-all" << "carl" << "P1" << QStringList{};
        QTest::newRow("pages: nobody, by type") << "pages-type" << "carl" << "P1" << QStringList{};

        QTest::newRow("submissions: all rows, same hotspot on two objects")
            << "subs-all" << "ANN" << "P1"
            << QStringList{"obj1/h-pending",  "obj2/h-pending", "obj1/h-synced",   "obj1/h-notsubmit",      "obj1/h-handin",
                           "obj1/h-handin-lower", "obj1/h-True", "obj1/h-archived", "obj1/h-archived-unsent"};
        QTest::newRow("submissions: live rows of type 2")
            << "subs-type" << "Ann" << "P1"
            << QStringList{"obj1/h-pending", "obj2/h-pending", "obj1/h-synced", "obj1/h-notsubmit", "obj1/h-handin",
                           "obj1/h-handin-lower", "obj1/h-True"};
        QTest::newRow("submissions: pending") << "subs-pending" << "ann" << "P1"
                                              << QStringList{"obj1/h-handin", "obj1/h-pending", "obj2/h-pending"};
        QTest::newRow("submissions: archived, whatever isDirty")
            << "subs-archived" << "ANN" << "P1" << QStringList{"obj1/h-archived", "obj1/h-archived-unsent"};
        QTest::newRow("submissions: other user") << "subs-pending" << "Bob" << "P1" << QStringList{"obj1/h-bob"};
        QTest::newRow("submissions: nobody") << "subs-all" << "carl" << "P1" << QStringList{};
    }

    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QString, user);
        QFETCH(QString, product);
        QFETCH(QStringList, expected);
        seedFixture();

        QStringList keys;
        if (query == "pages-all") {
            const auto map = Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(user, product);
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                QCOMPARE(it.value().objectID, it.key());
                keys << it.key();
            }
        } else if (query == "pages-ids") {
            keys = Pages::getObjectIDFromAnnotationFilesDataTableWithUserID(user, product);
        } else if (query == "pages-type") {
            keys = pageKeys(Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(user, product, "1"));
            QVERIFY(Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID(user, product, "2").isEmpty());
        } else if (query == "pages-pending") {
            keys = pageKeys(Pages::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(user, product));
        } else if (query == "pages-archived") {
            keys = pageKeys(Pages::getDeletedAnnotationsFromAnnotationFilesDataTableWithUserID(user, product));
        } else if (query == "subs-all") {
            const auto map = Submissions::getDataFromAnnotationFilesTeacherSubmissionTableWithUserID(user, product);
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                QCOMPARE(Submissions::keyOf(it.value()), it.key());
                keys << submissionKey(it.value());
            }
        } else if (query == "subs-type") {
            keys = submissionKeys(Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(user, product, "2"));
        } else if (query == "subs-pending") {
            const QList<VO> pending = Submissions::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID(user, product);
            keys = submissionKeys(pending);
            // Hand-ins waiting for their state come before files not yet uploaded.
            bool uploadsBegun = false;
            for (const VO &r : pending) {
                const bool upload = r.isDirty == "false";
                QVERIFY2(upload || !uploadsBegun, qPrintable(submissionKey(r)));
                uploadsBegun = uploadsBegun || upload;
            }
        } else if (query == "subs-archived") {
            keys = submissionKeys(Submissions::getDeletedAnnotationsFromAnnotationFilesTeacherSubmissionDataTableWithUserID(user, product));
        } else {
            QFAIL("unknown query");
        }
        QCOMPARE(sorted(keys), sorted(expected));
    }

    void recordsComeBackWhole()
    {
        seedFixture();
        const VO page = Pages::getAnnotationFromAnnotationFilesDataTableWithUserID("ANN", "P1", "o-archived");
        QCOMPARE(page.userID, "ann");
        QCOMPARE(page.actionType, "DELETE");
        QCOMPARE(page.isDirty, "true");
        QCOMPARE(page.resourceType, "1");
        QCOMPARE(page.fileLocalPath, QUrl::fromLocalFile(m_content + "/P1/UserData/ann/AudioRecordings/o-archived.wav").toString());
        QVERIFY(page.hotspotID.isEmpty() && !page.hotspotID.isNull());
        QVERIFY(page.resourceStatus.isEmpty());

        const VO submission = Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID("Ann", "P1", "obj2", "h-pending");
        QCOMPARE(submission.hotspotID, "h-pending");
        QCOMPARE(submission.objectID, "obj2");
        QCOMPARE(submission.resourceStatus, "NOTSUBMIT");
        QCOMPARE(submission.fileLocalPath, m_content + "/P1/UserData/ann/AudioRecordings/obj2-h-pending.wav");

        QCOMPARE(Pages::getAnnotationFromAnnotationFilesDataTableWithUserID("ann", "P1", "missing"), VO());
        QCOMPARE(Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID("ann", "P1", "obj9", "h-pending"), VO());
    }

    // Upsert twice: one row holding the second save; a user id that differs
    // in case is the same key and stays lower-cased.
    void upsertTwice_data()
    {
        QTest::addColumn<bool>("submission");
        QTest::newRow("page recording") << false;
        QTest::newRow("teacher submission") << true;
    }

    void upsertTwice()
    {
        QFETCH(bool, submission);
        const QString table = submission ? "AnnotationFilesDataTeacherSubmission" : "AnnotationFilesData";
        auto save = [submission](const VO &r) {
            if (submission)
                Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(r);
            else
                Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
        };
        const QString path = m_content + "/P1/UserData/ann/AudioRecordings/one.wav";
        VO first = submission ? submissionRecord("Ann", "o1", "h1", path) : pageRecord("Ann", "o1", path);
        LogCapture log;
        save(first);
        QCOMPARE(count(table), "1");
        QCOMPARE(log.count(QStringLiteral("data insertSQL to DB : %1 Table").arg(table)), 1);

        VO second = first;
        second.userID = "ANN";
        second.isDirty = "true";
        second.actionType = ACTION_TYPE_UPDATE;
        second.fileChecksum = "abc123";
        second.resourceStatus = submission ? AUDIO_RECORDING_TEACHER_SUBMISSION_SUBMIT : QString("");
        save(second);
        QCOMPARE(count(table), "1");
        QCOMPARE(log.count(QStringLiteral("data insertSQL to DB : %1 Table").arg(table)), 1);
        QCOMPARE(scalar(m_db, "SELECT userID FROM " + table), "ann");
        QCOMPARE(scalar(m_db, "SELECT fileLocalPath FROM " + table), "/P1/UserData/ann/AudioRecordings/one.wav");

        const VO stored = submission ? Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID("ann", "P1", "o1", "h1")
                                     : Pages::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1").value(0, VO());
        if (submission) {
            VO expected = second;
            expected.userID = "ann";
            QCOMPARE(stored, expected);
        } else {
            // Synced now: no longer pending.
            QCOMPARE(stored, VO());
            QCOMPARE(Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1", "1").value(0).fileChecksum, "abc123");
        }
    }

    // Two threads upserting one key, on tables without a primary key: the
    // count and the write of each upsert never interleave with the other's.
    void overlappingUpsertsKeepOneRow_data()
    {
        QTest::addColumn<bool>("submission");
        QTest::newRow("page recording") << false;
        QTest::newRow("teacher submission") << true;
    }

    void overlappingUpsertsKeepOneRow()
    {
        QFETCH(bool, submission);
        const QString table = submission ? "AnnotationFilesDataTeacherSubmission" : "AnnotationFilesData";
        dropKey(table);
        constexpr int kRounds = 40;
        auto writer = [submission](const QString &user, const QString &tag) {
            for (int i = 0; i < kRounds; ++i) {
                VO r = submission ? submissionRecord(user, "o1", "h1") : pageRecord(user, "o1");
                r.fileChecksum = QStringLiteral("%1-%2").arg(tag).arg(i);
                if (submission)
                    Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(r);
                else
                    Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
            }
        };
        std::thread a(writer, "ann", "a");
        std::thread b(writer, "ANN", "b");
        a.join();
        b.join();
        QCOMPARE(count(table), "1");
        // The later of the two last saves is what stays.
        const QString last = scalar(m_db, "SELECT fileChecksum FROM " + table);
        QVERIFY2(last == QStringLiteral("a-%1").arg(kRounds - 1) || last == QStringLiteral("b-%1").arg(kRounds - 1), qPrintable(last));
    }

    // Quotes in every value are stored and matched like any other text.
    void quotesInEveryValue()
    {
        VO r;
        const QString q = QStringLiteral("it's \"quoted\"; --");
        for (QString *field : {&r.userID, &r.productID, &r.objectID, &r.transactionID, &r.pageTitle, &r.fileDownloadPath, &r.fileChecksum,
                               &r.actionType, &r.resourceType, &r.isDirty, &r.hotspotID, &r.resourceTitle, &r.resourceDescription,
                               &r.resourceDuration, &r.resourceRecordingDataType, &r.resourceRecordingType, &r.resourceStatus,
                               &r.visibilityToTeacher})
            *field = q;
        r.fileLocalPath = m_content + "/P'1/" + q + ".wav";

        Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(r);
        VO expected = r;
        expected.userID = q.toLower();
        QCOMPARE(Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID(q.toUpper(), q, q, q), expected);
        QCOMPARE(Submissions::getDeletedAnnotationsFromAnnotationFilesTeacherSubmissionDataTableWithUserID(q, q).size(), 0);

        Pages::addAudioRecordingInfoInAnnotationFilesTable(r);
        const VO page = Pages::getAnnotationFromAnnotationFilesDataTableWithUserID(q, q, q);
        QCOMPARE(page.pageTitle, q);
        QCOMPARE(page.isDirty, q);
        QCOMPARE(page.userID, q.toLower());
        QCOMPARE(page.fileLocalPath, QString::fromUtf8(QUrl::fromLocalFile(r.fileLocalPath).toEncoded()));
        QCOMPARE(Pages::getObjectIDFromAnnotationFilesDataTableWithUserID(q, q), QStringList{q});
        Pages::deleteDataFromAnnotationFilesDataTable(q, q, q);
        Submissions::deleteDataFromAnnotationFilesTeacherSubmissionTable(q, q, q, q);
        QCOMPARE(count("AnnotationFilesData"), "0");
        QCOMPARE(count("AnnotationFilesDataTeacherSubmission"), "0");
    }

    // Where a path is stored, and what the reads make of it.
    void pathStorage_data()
    {
        QTest::addColumn<bool>("contentSet");
        QTest::addColumn<QString>("path"); // "<content>" stands for the content folder
        QTest::addColumn<bool>("stored");
        QTest::addColumn<QString>("storedText");

        QTest::newRow("inside") << true << "<content>/P1/UserData/ann/AudioRecordings/Page 1.wav" << true
                                << "/P1/UserData/ann/AudioRecordings/Page 1.wav";
        QTest::newRow("inside, untidy") << true << "<content>/P1//UserData/./ann/AudioRecordings/x.wav" << true
                                        << "/P1/UserData/ann/AudioRecordings/x.wav";
        QTest::newRow("content folder in the middle") << true << "/backup<content>/x.wav" << false << "";
        QTest::newRow("outside") << true << "/tmp/x.wav" << false << "";
        QTest::newRow("climbs out") << true << "<content>/../x.wav" << false << "";
        QTest::newRow("sibling folder with the same prefix") << true << "<content>-old/x.wav" << false << "";
        QTest::newRow("empty path") << true << "" << true << "";
        QTest::newRow("content folder unset") << false << "/tmp/x.wav" << true << "/tmp/x.wav";
    }

    void pathStorage()
    {
        QFETCH(bool, contentSet);
        QFETCH(QString, path);
        QFETCH(bool, stored);
        QFETCH(QString, storedText);
        path.replace("<content>", m_content);
        if (!contentSet)
            TavrixManager::singletonInstance()->setProductDownloadPath(QString());
        const QString base = contentSet ? m_content : QString();

        LogCapture log;
        Pages::addAudioRecordingInfoInAnnotationFilesTable(pageRecord("ann", "o1", path));
        Submissions::addAudioRecordingTeacherSubmissionInfoInAnnotationFilesTable(submissionRecord("ann", "o1", "h1", path));
        QCOMPARE(count("AnnotationFilesData"), stored ? "1" : "0");
        QCOMPARE(count("AnnotationFilesDataTeacherSubmission"), stored ? "1" : "0");
        QCOMPARE(log.countContaining("Refused to store a recording path outside the content folder"), stored ? 0 : 2);
        if (!stored)
            return;
        QCOMPARE(scalar(m_db, "SELECT fileLocalPath FROM AnnotationFilesData"), storedText);
        QCOMPARE(scalar(m_db, "SELECT fileLocalPath FROM AnnotationFilesDataTeacherSubmission"), storedText);

        const QString plain = base + storedText;
        QCOMPARE(Pages::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1").value(0).fileLocalPath, plain);
        QCOMPARE(Submissions::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1").value(0).fileLocalPath, plain);
        const QString url = Pages::getAnnotationFromAnnotationFilesDataTableWithUserID("ann", "P1", "o1").fileLocalPath;
        if (plain.isEmpty()) {
            QCOMPARE(url, "");
        } else {
            QVERIFY2(url.startsWith("file:///") && !url.contains(' '), qPrintable(url));
            QCOMPARE(QDir::cleanPath(QUrl(url).toLocalFile()), plain);
        }
    }

    // NULL and empty stored paths, and the path update.
    void storedPathEdges()
    {
        exec(m_db, "INSERT INTO AnnotationFilesData (userID, productID, objectID, fileLocalPath, isDirty, actionType, resourceType) "
                   "VALUES ('ann','P1','null-path',NULL,'false','insert','1'), ('ann','P1','empty-path','','false','insert','1')");
        const auto map = Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1");
        QCOMPARE(map.value("null-path").fileLocalPath, "");
        QCOMPARE(map.value("empty-path").fileLocalPath, QUrl::fromLocalFile(m_content).toString() + "/");
        const auto pending = Pages::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1");
        QCOMPARE(pending.size(), 2);
        for (const VO &r : pending)
            QCOMPARE(r.fileLocalPath, r.objectID == "null-path" ? QString("") : m_content);

        VO moved = pageRecord("ANN", "null-path", m_content + "/P1/new.wav");
        moved.pageTitle = "not written";
        Pages::updateAudioRecordingLocalPathInAnnotationFilesTable(moved);
        QCOMPARE(scalar(m_db, "SELECT fileLocalPath || '|' || ifnull(pageTitle, 'NULL') FROM AnnotationFilesData WHERE objectID = 'null-path'"),
                 "/P1/new.wav|NULL");
    }

    void archiveChangesOnlyTheAction()
    {
        seedFixture();
        const QString before = scalar(m_db, "SELECT group_concat(isDirty || fileLocalPath) FROM AnnotationFilesData WHERE objectID = 'o-synced'");
        LogCapture log;
        Pages::archieveDataFromAnnotationFilesDataTableWithUserID("ANN", "P1", "o-synced");
        Submissions::archieveDataFromAnnotationFilesDataTableWithUserID("ANN", "P1", "obj1", "h-synced");
        QCOMPARE(scalar(m_db, "SELECT actionType FROM AnnotationFilesData WHERE objectID = 'o-synced'"), "DELETE");
        QCOMPARE(scalar(m_db, "SELECT group_concat(isDirty || fileLocalPath) FROM AnnotationFilesData WHERE objectID = 'o-synced'"), before);
        QCOMPARE(scalar(m_db, "SELECT actionType || isDirty || resourceStatus FROM AnnotationFilesDataTeacherSubmission WHERE hotSpotID = 'h-synced'"),
                 "DELETEtrueSUBMIT");
        // A key without a row changes nothing and still succeeds.
        Pages::archieveDataFromAnnotationFilesDataTableWithUserID("ann", "P1", "missing");
        QCOMPARE(log.count("data Archieved to DB : AnnotationFilesData Table"), 2);
        QCOMPARE(log.count("data Archieved to DB : AnnotationFilesDataTeacherSubmission Table"), 1);
        QCOMPARE(scalar(m_db, "SELECT count(*) FROM AnnotationFilesData WHERE actionType = 'DELETE'"), "3");
    }

    void deletes()
    {
        seedFixture();
        LogCapture log;
        // The user's synced and archived page rows of the product; pending
        // rows and odd-case flags stay.
        Pages::deleteDataFromAnnotationFilesDataTable("ANN", "P1");
        QCOMPARE(sorted(Pages::getObjectIDFromAnnotationFilesDataTableWithUserID("ann", "P1")),
                 sorted({"o-pending", "o-delete-unsent", "o-True"}));
        QCOMPARE(count("AnnotationFilesData"), "6");
        // Every page row of a product, of every user.
        Pages::deleteDataFromAnnotationFilesDataTable("P1");
        QCOMPARE(scalar(m_db, "SELECT group_concat(objectID) FROM AnnotationFilesData"), "o-other-product,o-product-case");
        QCOMPARE(log.count("data DELETED to DB : AnnotationFilesData Table"), 2);

        // Every submission of the user for the product, whatever its state.
        Submissions::deleteDataFromAnnotationFilesTeacherSubmissionTable("Ann", "P1");
        QCOMPARE(scalar(m_db, "SELECT group_concat(hotSpotID) FROM AnnotationFilesDataTeacherSubmission"),
                 "h-other-product,h-bob");
        Submissions::deleteDataFromAnnotationFilesTeacherSubmissionTable("BOB", "P1", "h-bob", "obj1");
        QCOMPARE(count("AnnotationFilesDataTeacherSubmission"), "1");
        QCOMPARE(log.count("data DELETED to DB : AnnotationFilesDataTeacherSubmission Table"), 2);
    }

    // What archiving a product may drop: rows the server holds and that owe
    // it nothing (hand-ins only the user's). Pending rows, archived rows,
    // hand-ins to send and rows of unclear state stay, for every user.
    void syncedRowsOfAProduct()
    {
        seedFixture();
        const QList<VO> pages = Pages::deleteSyncedDataFromAnnotationFilesDataTable("P1");
        QCOMPARE(pageKeys(pages), sorted({"o-synced", "o-lower-delete"}));
        for (const VO &r : pages)
            QCOMPARE(r.fileLocalPath, m_content + "/P1/UserData/ann/AudioRecordings/" + r.objectID + ".wav");
        QCOMPARE(sorted(Pages::getObjectIDFromAnnotationFilesDataTableWithUserID("ann", "P1")),
                 sorted({"o-pending", "o-archived", "o-delete-unsent", "o-True"}));
        QCOMPARE(Pages::getObjectIDFromAnnotationFilesDataTableWithUserID("bob", "P1"), QStringList{"o-bob"});

        const QList<VO> submissions = Submissions::deleteSyncedDataFromAnnotationFilesTeacherSubmissionTable("Ann", "P1");
        QCOMPARE(submissionKeys(submissions), sorted({"obj1/h-synced", "obj1/h-notsubmit"}));
        QCOMPARE(count("AnnotationFilesDataTeacherSubmission"), QString::number(kSubmissionRows.size() - 2));
        QVERIFY(Pages::deleteSyncedDataFromAnnotationFilesDataTable("P1").isEmpty());
    }

    void submissionUpdates()
    {
        seedFixture();
        exec(m_db, "UPDATE AnnotationFilesDataTeacherSubmission SET transactionID = 't-1', pageTitle = 'Kept' WHERE hotSpotID = 'h-synced'");
        VO server = submissionRecord("ANN", "obj1", "h-synced", m_content + "/P1/x.wav");
        server.pageTitle = "Server title";
        server.transactionID = "t-server";
        server.resourceStatus = "NOTSUBMIT";
        server.isDirty = "true";
        server.fileChecksum = "c2";
        LogCapture log;
        Submissions::updateDataFromAnnotationFilesTeacherSubmissionTable(server);
        QCOMPARE(rows(m_db, "SELECT transactionID, pageTitle, resourceStatus, fileChecksum, fileLocalPath FROM "
                            "AnnotationFilesDataTeacherSubmission WHERE hotSpotID = 'h-synced'"),
                 (QList<QStringList>{{"t-1", "Kept", "NOTSUBMIT", "c2", "/P1/x.wav"}}));
        QCOMPARE(log.count("data UPDATED to DB : AnnotationFilesDataTeacherSubmission Table"), 1);

        QVERIFY(Submissions::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable("h-handin", "ANN", "P1", "obj1"));
        QCOMPARE(scalar(m_db, "SELECT resourceStatus FROM AnnotationFilesDataTeacherSubmission WHERE hotSpotID = 'h-handin'"), "SUBMIT");
        // No such row: nothing changes, and the update still ran.
        QVERIFY(Submissions::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable("h-none", "ann", "P1", "obj1"));
    }

    // A file without the tables: queries are empty, writes log and change nothing.
    void missingTables()
    {
        exec(m_db, "DROP TABLE AnnotationFilesData; DROP TABLE AnnotationFilesDataTeacherSubmission");
        LogCapture log;
        QVERIFY(Pages::getAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1").isEmpty());
        QVERIFY(Pages::getObjectIDFromAnnotationFilesDataTableWithUserID("ann", "P1").isEmpty());
        QVERIFY(Submissions::getUnsyncedAnnotationsFromAnnotationFilesDataTableWithUserID("ann", "P1").isEmpty());
        QCOMPARE(Submissions::getDataFromAnnotationFilesTeacherSubmissionTableForuserID("ann", "P1", "o", "h"), VO());
        Pages::addAudioRecordingInfoInAnnotationFilesTable(pageRecord("ann", "o1"));
        QCOMPARE(log.countContaining("Failed to insert data to DB : AnnotationFilesData Table 1"), 1);
        QVERIFY(!Submissions::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable("h", "ann", "P1", "o"));
        QCOMPARE(log.countContaining(
                     "DBAnnotationFilesDataTeacherSubmissionConnect::updateResourceStatusFromAnnotationFilesTeacherSubmissionTable: prepare "
                     "failure 'no such table: AnnotationFilesDataTeacherSubmission' (1)"),
                 1);
        Pages::deleteDataFromAnnotationFilesDataTable("P1");
        QCOMPARE(log.count("Failed to Delete data from DB : AnnotationFilesData Table : Error no such table: AnnotationFilesData"), 1);
    }
};

TAVRIX_TEST(RecordingsTablesTest)
#include "RecordingsTablesTest.moc"
