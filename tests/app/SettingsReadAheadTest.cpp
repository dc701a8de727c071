// The settings files read ahead of the start-up routine: what the routine
// takes is what the file holds when it loads it.
#include "TestMain.h"

#include "CoreFixture.h"

#include "app/SettingsReadAhead.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <future>

using namespace core;

namespace {

// What happens to the file between the read and the take. Replace and Create run the same write
// and differ in whether the row had a file to begin with.
enum class Change { None, Replace, RewriteSameSize, Remove, Create };

// kRead and kNewer differ in one digit, n being 1 or 2, so their XML has the same length and a
// size check cannot tell them apart. The numbers are qlonglong because that is how a property list
// gives integers back.
const QVariantMap kRead{{"ASSIGNED_PRODUCTS", QVariantList{"100001", "100002", "100003"}}, {"n", qlonglong(1)}};
const QVariantMap kNewer{{"ASSIGNED_PRODUCTS", QVariantList{"100001", "100002", "100003"}}, {"n", qlonglong(2)}};

// Rewrites the file in place, so an existing file keeps its identity on disk, unlike a
// replacement. Empty bytes count as success: write() returns 0, which equals their size.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Built from the root rather than asked of the store, as the folder is emptied and filled before
// the store's paths are set.
QString dataFolder()
{
    return TavrixManager::applicationDataRoot() + QStringLiteral("/Downloaded_Data");
}

} // namespace

// Lets a Change travel through the test's data columns. It has to stand at global scope and before
// the first addColumn or QFETCH of the type.
Q_DECLARE_METATYPE(Change)

class SettingsReadAheadTest : public QObject
{
    Q_OBJECT

private slots:
    // The file as the read found it, then changed (or not) before the take.
    void takesOnlyWhatTheFileStillHolds_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<int>("status");
        const QByteArray xml = PropertyList::toXml(kRead);
        const int ok = int(PropertyList::ReadStatus::Ok);
        // Fills the status column of rows where nothing is taken; the status is compared only when
        // a read came back.
        const int none = -1;
        QTest::newRow("unchanged") << true << xml << Change::None << true << ok;
        // Empty and damaged files still give a result to take: the status tells them apart, and
        // the dictionary is empty in both.
        QTest::newRow("empty file") << true << QByteArray() << Change::None << true << int(PropertyList::ReadStatus::Empty);
        QTest::newRow("damaged") << true << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>token</key><string>abc")
                                 << Change::None << true << int(PropertyList::ReadStatus::Damaged);
        QTest::newRow("replaced after the read") << true << xml << Change::Replace << false << none;
        QTest::newRow("rewritten in place, same size") << true << xml << Change::RewriteSameSize << false << none;
        QTest::newRow("removed after the read") << true << xml << Change::Remove << false << none;
        QTest::newRow("missing at the read") << false << QByteArray() << Change::None << false << none;
        QTest::newRow("made after the read") << false << QByteArray() << Change::Create << false << none;
    }

    void takesOnlyWhatTheFileStillHolds()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, bytes);
        QFETCH(Change, change);
        QFETCH(bool, taken);
        QFETCH(int, status);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral(".Settings.plist"));
        if (exists)
            QVERIFY(writeBytes(path, bytes));
        DispatchQueue queue(QStringLiteral("test.ReadAhead"));
        SettingsReadAhead::start(queue, {path});
        // The read must be over before the file changes; otherwise the take could find a read not
        // yet begun, and the row would prove nothing about stale content.
        queue.waitUntilIdle();

        const QByteArray newer = PropertyList::toXml(kNewer);
        switch (change) {
        case Change::None:
            break;
        case Change::Replace:
        case Change::Create:
            QVERIFY(PropertyList::writeAtomically(path, kNewer));
            break;
        case Change::RewriteSameSize:
            // Guards the row itself: if the two lists ever differed in length, this would no
            // longer test a rewrite that keeps the size.
            QCOMPARE(newer.size(), bytes.size());
            QVERIFY(writeBytes(path, newer));
            break;
        case Change::Remove:
            QVERIFY(QFile::remove(path));
            break;
        }

        const std::optional<PropertyList::DictionaryFile> read = SettingsReadAhead::take(path);
        QCOMPARE(read.has_value(), taken);
        if (read) {
            QCOMPARE(int(read->status), status);
            QCOMPARE(read->dictionary, status == int(PropertyList::ReadStatus::Ok) ? kRead : QVariantMap());
        }
        // Taken once; and the read keeps nothing aside, even of a damaged file.
        QVERIFY(!SettingsReadAhead::take(path));
        // A file that was there is gone only after Remove; one that was not is there only after
        // Create.
        QCOMPARE(QFile::exists(path), exists ? change != Change::Remove : change == Change::Create);
        // A copy set aside or a temporary would make the count 2. Hidden is needed because the
        // name starts with a dot.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), QFile::exists(path) ? 1 : 0);
    }

    // A read its queue has not begun is not waited for: the caller reads the
    // file itself, and the read, when its turn comes, leaves nothing behind.
    void readNotBegunIsDropped()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral(".Settings.plist"));
        QVERIFY(PropertyList::writeAtomically(path, kRead));
        DispatchQueue queue(QStringLiteral("test.ReadAhead"));
        // Holds the queue, so the read queued behind it cannot begin. Being declared after the
        // queue, the promise is destroyed first if a check fails early, which also ends the wait.
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        queue.async([released] { released.wait(); });
        SettingsReadAhead::start(queue, {path});
        // Has to return while the queue is still held: a take that waited for the read would hang
        // here, as the release comes after it.
        QVERIFY(!SettingsReadAhead::take(path));
        release.set_value();
        queue.waitUntilIdle();
        QVERIFY(!SettingsReadAhead::take(path));
    }

    // The store's load of the settings takes the read ahead when the file
    // stayed, the file's newer content when another start replaced it
    // meanwhile, and still keeps a damaged file aside.
    void storeLoadsWhatTheFileHolds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("replaced");
        QTest::addColumn<QVariantMap>("expected");
        QTest::addColumn<int>("keptAside");
        const QByteArray xml = PropertyList::toXml(kRead);
        QTest::newRow("unchanged") << xml << false << kRead << 0;
        QTest::newRow("replaced meanwhile") << xml << true << kNewer << 0;
        QTest::newRow("damaged") << QByteArray("<plist><dict><key>n</key>") << false << QVariantMap() << 1;
    }

    void storeLoadsWhatTheFileHolds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, replaced);
        QFETCH(QVariantMap, expected);
        QFETCH(int, keptAside);
        const QString path = dataFolder() + QStringLiteral("/.Settings.plist");
        // Clears what earlier rows or tests left, such as a damaged copy that would spoil the
        // count below or a file of ids that would join the settings.
        QDir(dataFolder()).removeRecursively();
        QVERIFY(QDir().mkpath(dataFolder()));
        QVERIFY(writeBytes(path, bytes));

        TavrixManager::readSettingsFilesAhead();
        // Lets the read finish with the old content, so that the replacement below makes it stale.
        store()->operationsQueue().waitUntilIdle();
        if (replaced)
            QVERIFY(PropertyList::writeAtomically(path, kNewer));
        // Comes first, since the calls after it form their file paths from the data folder.
        store()->setDirectoryPathForDownloadedData();
        store()->createSettingsPlistFile();
        store()->createTenantServerConfigPlistFile();
        store()->createTenantModuleConfigPlistFile();

        QCOMPARE(store()->dicAppSettings(), expected);
        // The load took the read (or dropped it): none is left over.
        QVERIFY(!SettingsReadAhead::take(path));
        const QStringList aside = QDir(dataFolder()).entryList({".Settings.plist.damaged-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(aside.size(), keptAside);
        SettingsReadAhead::finish();
    }
};

TAVRIX_TEST(SettingsReadAheadTest)
#include "SettingsReadAheadTest.moc"
