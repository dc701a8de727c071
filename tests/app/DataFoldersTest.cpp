/*
 * Checks the folders that the application core keeps on disk: where they lie, how they are made
 * again when something else stands in their place, and which user and product names may become
 * folder names. The core is first started in initTestCase(), and the slots share its store, the
 * isolated home folder and the user name setting. A slot that blocks a folder with a file
 * therefore sees to it that the folder is back at its end, and a slot that needs a user sets the
 * name first. A folder that cannot be made or a name that is refused shows as an empty path.
 */
#include "TestMain.h"

#include "CoreFixture.h"

#include "util/SafePath.h"

#include <QStandardPaths>

using namespace core;

class DataFoldersTest : public QObject
{
    Q_OBJECT

    QString m_data;

private slots:
    void initTestCase()
    {
        startCore();
        // Work queued by the start is finished before the path is read, since m_data is the base
        // of the expected paths in the slots below.
        drain();
        m_data = store()->dataDownloadPath();
    }

    void layout()
    {
        const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tavrix";
        // Later slots delete folders below this root, so it must lie in the isolated home folder
        // and not in that of the person running the tests.
        QVERIFY(root.startsWith(testsupport::isolatedHome()));
        QCOMPARE(m_data, root + "/Downloaded_Data");
        QCOMPARE(store()->userDataPath(), m_data + "/User_Data");
        QCOMPARE(store()->productDownloadPath(), m_data + "/content/en");
        QCOMPARE(store()->readerThemesDownloadPath(), m_data + "/content/en/UserData/ReaderThemes");
        QCOMPARE(store()->zenthoDownloadPath(), m_data + "/content/en/UserData/Zentho");
        QCOMPARE(store()->readerDataPath(), root + "/WebKit/Databases/file__0");
        for (const QString &path : {store()->userDataPath(), store()->productDownloadPath(), store()->readerThemesDownloadPath(),
                                    store()->zenthoDownloadPath(), store()->readerDataPath()})
            QVERIFY2(QFileInfo(path).isDir(), qPrintable(path));
        QCOMPARE(store()->setDirectoryPathForUserDataTavrix(), m_data + "/content/en/UserData");
    }

    void secondStartKeepsEverything()
    {
        LogCapture log;
        startCore();
        drain();
        // This line proves that the second start was really captured; without it, the zero count
        // for "file created" would say nothing.
        QCOMPARE(log.countContaining("Data Path :"), 1);
        QCOMPARE(log.countContaining("file created"), 0);
        QCOMPARE(store()->dataDownloadPath(), m_data);
        QCOMPARE(store()->userDataPath(), m_data + "/User_Data");
    }

    void fileWhereAStartupFolderBelongs()
    {
        QVERIFY(QDir(m_data + "/User_Data").removeRecursively());
        QFile file(m_data + "/User_Data");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        LogCapture log;
        store()->setDirectoryPathForUserData();
        // The blocking file is not replaced, unlike the one in
        // fileWhereUserDataBelongsIsReplaced(): the path is emptied and the failure logged once.
        // When the file is gone, the same call makes the folder and sets the path again.
        QCOMPARE(store()->userDataPath(), QStringLiteral(""));
        QCOMPARE(log.countContaining("could not be created"), 1);
        QVERIFY(QFile::remove(m_data + "/User_Data"));
        store()->setDirectoryPathForUserData();
        QCOMPARE(store()->userDataPath(), m_data + "/User_Data");
    }

    void fileWhereUserDataBelongsIsReplaced()
    {
        const QString userData = m_data + "/content/en/UserData";
        // This also deletes the ReaderThemes and Zentho folders below UserData. layout() expects
        // them to exist and runs earlier, as Qt Test keeps the order of declaration.
        QVERIFY(QDir(userData).removeRecursively());
        QFile file(userData);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QCOMPARE(store()->setDirectoryPathForUserDataTavrix(), userData);
        QVERIFY(QFileInfo(userData).isDir());
    }

    void recordingsFolder_data()
    {
        QTest::addColumn<QVariant>("userName");
        QTest::addColumn<QString>("productID");
        QTest::addColumn<bool>("made");
        QTest::newRow("ordinary") << QVariant("ann@school.org") << "P100" << true;
        QTest::newRow("no user") << QVariant() << "P100" << false;
        QTest::newRow("user (null)") << QVariant("(null)") << "P100" << false;
        QTest::newRow("user with slash") << QVariant("a/b") << "P100" << false;
        QTest::newRow("user dot dot") << QVariant("..") << "P100" << false;
        QTest::newRow("empty product") << QVariant("ann") << "" << false;
        QTest::newRow("product traversal") << QVariant("ann") << "../../../x" << false;
        QTest::newRow("product backslash") << QVariant("ann") << "p\\1" << false;
    }
    void recordingsFolder()
    {
        QFETCH(QVariant, userName);
        QFETCH(QString, productID);
        QFETCH(bool, made);
        // An invalid QVariant stands for a setting without a user, which a QString column could
        // not tell from an empty name.
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), userName);
        const QString path = store()->setDirectoryPathForUserDataForProduct(productID);
        if (made) {
            // The form of arg() with several arguments fills all markers in one pass, so a "%1"
            // inside a user name or product id would not be replaced in turn.
            QCOMPARE(path, QStringLiteral("%1/content/en/UserData/Users/%2/%3/AudioRecordings").arg(m_data, userName.toString(), productID));
            QVERIFY(QFileInfo(path).isDir());
        } else {
            QCOMPARE(path, QStringLiteral(""));
        }
        // Nothing was made outside the data folder.
        QVERIFY(!QFileInfo::exists(m_data + "/../x"));
    }

    // A missing recordings folder logs one failed removal, then the whole
    // chain of folders is made; an existing one logs nothing.
    void missingRecordingsFolderLogsOneRemoval()
    {
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), "carol");
        // removeRecursively() also returns true when the folder does not exist, so this works for
        // a user without any recordings yet.
        QVERIFY(QDir(m_data + "/content/en/UserData/Users/carol").removeRecursively());
        LogCapture log;
        const QString path = store()->setDirectoryPathForUserDataForProduct("P7");
        QCOMPARE(path, m_data + "/content/en/UserData/Users/carol/P7/AudioRecordings");
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(log.countContaining("<<<Error in removing path >>>>"), 1);
        // A second capture starts its count from zero, whereas the first one already holds the
        // removal line of the call above.
        LogCapture again;
        QCOMPARE(store()->setDirectoryPathForUserDataForProduct("P7"), path);
        QCOMPARE(again.countContaining("<<<Error in removing path >>>>"), 0);
    }

    // A link that stands where a recordings folder belongs is replaced; what
    // it points to stays untouched.
    void linkInPlaceOfFolder()
    {
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), "bob");
        const QString outside = testsupport::isolatedHome() + "/outside";
        QVERIFY(QDir().mkpath(outside));
        QFile keep(outside + "/keep.txt");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.close();
        const QString parent = m_data + "/content/en/UserData/Users/bob/P1";
        QVERIFY(QDir().mkpath(parent));
        QVERIFY(QFile::link(outside, parent + "/AudioRecordings"));
        const QString path = store()->setDirectoryPathForUserDataForProduct("P1");
        QCOMPARE(path, parent + "/AudioRecordings");
        // Both checks are needed: isDir() follows links, so a link still pointing to the outside
        // folder would pass it.
        QVERIFY(!QFileInfo(path).isSymLink());
        QVERIFY(QFileInfo(path).isDir());
        // The replacement must remove the link itself; a recursive delete that went through it
        // would take this file along.
        QVERIFY(QFile::exists(outside + "/keep.txt"));
    }

    // Whatever the user is called, the recordings folder lies in the users'
    // folder, outside the folder any accepted product id names.
    void recordingsFolderOutsideEveryProductFolder_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("productID");
        QTest::newRow("user named like the product") << "1234" << "1234";
        QTest::newRow("user named like another product") << "1234" << "77";
        QTest::newRow("user named UserData") << "UserData" << "77";
        QTest::newRow("user named Users") << "Users" << "Users";
    }
    void recordingsFolderOutsideEveryProductFolder()
    {
        QFETCH(QString, userName);
        QFETCH(QString, productID);
        store()->setAppSetting(CustomLocalizedString("ID_USERDETAIL_USER_NAME"), userName);
        const QString path = store()->setDirectoryPathForUserDataForProduct(productID);
        QVERIFY(QFileInfo(path).isDir());
        const QString content = store()->productDownloadPath();
        QVERIFY(SafePath::isInside(TavrixManager::usersDataFolder(content), path));
        // The first part below the content folder is the one name no product
        // may take.
        const QString first = path.mid(content.size() + 1).section(u'/', 0, 0);
        // The offset of one skips the slash after the content folder:
        // "UserData/Users/1234/1234/AudioRecordings" remains, and its first section is "UserData".
        QCOMPARE(first, QStringLiteral("UserData"));
        QVERIFY(!TavrixManager::isProductFolderName(first));
        // The user name is tried as a product id too, because another product may bear that name.
        // "UserData" is passed over: it is no product folder name, and the recordings do lie
        // inside that folder.
        for (const QString &id : {userName, productID}) {
            if (TavrixManager::isProductFolderName(id))
                QVERIFY2(!SafePath::isInside(content + u'/' + id, path), qPrintable(id));
        }
    }

    void productFolderNames_data()
    {
        QTest::addColumn<QString>("productID");
        QTest::addColumn<bool>("usable");
        QTest::newRow("number") << "1234" << true;
        QTest::newRow("letters") << "P100" << true;
        // Accepted because the users' folder lies one level down, in UserData/Users, so a product
        // folder "Users" directly below the content folder does not meet it.
        QTest::newRow("Users") << "Users" << true;
        QTest::newRow("the shared folder") << "UserData" << false;
        // Where the file system ignores case, this names the same folder as "UserData".
        QTest::newRow("the shared folder, other case") << "userdata" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("dot dot") << ".." << false;
        QTest::newRow("slash") << "UserData/x" << false;
        // Working folders such as this one and the next begin with a dot. Names with a leading dot
        // are refused, so no product can claim such a folder, while a dot further in, as in "P.1",
        // is accepted.
        QTest::newRow("set-aside recordings of a user") << ".ann.UserData-0123456789ab" << false;
        QTest::newRow("staging of an unpack") << ".7.unpacking-0123456789ab" << false;
        QTest::newRow("leading dot") << ".hidden" << false;
        QTest::newRow("dot inside") << "P.1" << true;
    }
    void productFolderNames()
    {
        QFETCH(QString, productID);
        QFETCH(bool, usable);
        QCOMPARE(TavrixManager::isProductFolderName(productID), usable);
    }

    void assessmentsFolderTriesAgain()
    {
        // Opening for writing fails on a path that is a folder, so no earlier slot may have asked
        // for assessmentsDownloadPath(), which makes it.
        QFile file(m_data + "/Assessment");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(store()->assessmentsDownloadPath().isNull());
        QVERIFY(QFile::remove(m_data + "/Assessment"));
        // The same getter succeeds once the file is gone, so a failed attempt must not be
        // remembered as the answer.
        QCOMPARE(store()->assessmentsDownloadPath(), m_data + "/Assessment");
        QVERIFY(QFileInfo(m_data + "/Assessment").isDir());
    }
};

TAVRIX_TEST(DataFoldersTest)
#include "DataFoldersTest.moc"
