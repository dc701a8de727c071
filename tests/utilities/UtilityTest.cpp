/*
 * Exercises the helpers of Utility through their results: what they return, which links reach the
 * fake workspace and which files are left on disk. Data-driven tests come in pairs, where Qt Test
 * runs the _data slot first and then the test slot once for each row. All tests share one process,
 * so the data download path, the language and the stored user type carry over from one slot to the
 * next. initTestCase sets the first two, and a test that changes the data path puts it back.
 * Reachability and workspace fakes live only as long as the test that declares them.
 */
#include "TestMain.h"

#include "FakeReachability.h"
#include "FakeWorkspace.h"
#include "app/Language.h"
#include "app/TavrixManager.h"
#include "util/DispatchQueue.h"
#include "app/Utility.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

namespace {

// A function and not a constant, so that isolatedHome() is asked while a test runs and not during
// static initialization.
QString dataFolder()
{
    return testsupport::isolatedHome() + QStringLiteral("/data");
}

// Leaves a one-byte file at the path, replacing earlier content, and makes the parent folders
// first because QFile does not create them.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // In a helper, QVERIFY leaves only the helper: the failure is recorded, but the calling test
    // goes on to its next line.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
}

// The name of the setting is itself a localized text, so a value is found again only while the
// language stays the one it was stored under. An invalid QVariant plays the part of a missing
// type.
void storeUserType(const QVariant &type)
{
    TavrixManager::singletonInstance()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_TYPE")), type);
}

} // namespace

class UtilityTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the other slots. The folder is made on disk before the manager is told
    // about it, and the language is fixed because the user type tests store and compare localized
    // texts.
    void initTestCase()
    {
        QDir().mkpath(dataFolder());
        TavrixManager::singletonInstance()->setDataDownloadPath(dataFolder());
        Language::setLanguage(QStringLiteral("en"));
    }

    void singleInstance()
    {
        QVERIFY(Utility::singletonInstance() != nullptr);
        QCOMPARE(Utility::singletonInstance(), Utility::singletonInstance());
    }

    // One query per call is the rule. An answer remembered from the first call would leave the
    // second check true after going offline, and the count at 1 instead of 2.
    void connectivityAsksEveryTime()
    {
        FakeReachability reachability(true);
        QVERIFY(Utility::checkInternetConnectivity());
        reachability.setOnline(false);
        QVERIFY(!Utility::checkInternetConnectivity());
        QCOMPARE(reachability.askedCount(), 2);
    }

    // The needle is the first argument and the text the second, and each row feeds both functions.
    // Letter case is ignored, so "token" is found in "TOKEN=1" and is also its prefix.
    void textTests_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("contains");
        QTest::addColumn<bool>("prefix");
        QTest::newRow("upper needle, mixed text") << QStringLiteral("HTTP") << QStringLiteral("see Http://x") << true << false;
        QTest::newRow("lower needle, upper text") << QStringLiteral("token") << QStringLiteral("TOKEN=1") << true << true;
        // An empty needle matches nothing here, whereas QString::contains and QString::startsWith
        // would both say yes to it.
        QTest::newRow("empty needle") << QStringLiteral("") << QStringLiteral("abc") << false << false;
        QTest::newRow("absent text") << QStringLiteral("a") << QString() << false << false;
        QTest::newRow("scheme in upper case") << QStringLiteral("https://") << QStringLiteral("HTTPS://EXAMPLE.ORG") << true << true;
        QTest::newRow("leading blank") << QStringLiteral("https://") << QStringLiteral(" https://example.org") << true << false;
        QTest::newRow("not there") << QStringLiteral("ftp") << QStringLiteral("https://example.org") << false << false;
    }
    void textTests()
    {
        QFETCH(QString, needle);
        QFETCH(QString, text);
        QFETCH(bool, contains);
        QFETCH(bool, prefix);
        QCOMPARE(Utility::containSubString(needle, text), contains);
        QCOMPARE(Utility::hasPrefix(needle, text), prefix);
    }

    // What reaches the browser (recorded by the fake workspace).
    void linkOpening_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened"); // encoded URL, or empty when refused
        QTest::newRow("plain https") << QStringLiteral("https://example.org/a?b=1") << QStringLiteral("https://example.org/a?b=1");
        QTest::newRow("scheme in upper case") << QStringLiteral("HTTP://Example.org/") << QStringLiteral("http://example.org/");
        QTest::newRow("blank is encoded") << QStringLiteral("https://example.org/a b") << QStringLiteral("https://example.org/a%20b");
        QTest::newRow("fragment survives") << QStringLiteral("https://example.org/doc#part 2") << QStringLiteral("https://example.org/doc#part%202");
        // An escape that is already valid must pass through unchanged. Encoding its percent sign
        // again would turn "%20" into "%2520" and name another resource.
        QTest::newRow("escape not encoded twice") << QStringLiteral("https://example.org/a%20b?q=%C3%A9") << QStringLiteral("https://example.org/a%20b?q=%C3%A9");
        // A percent sign without two hex digits after it is no escape, so it is encoded itself and
        // "100%" becomes "100%25".
        QTest::newRow("stray percent is encoded") << QStringLiteral("https://example.org/100%") << QStringLiteral("https://example.org/100%25");
        QTest::newRow("non-ASCII becomes UTF-8 escapes") << QStringLiteral(u"https://example.org/caf\u00E9") << QStringLiteral("https://example.org/caf%C3%A9");
        // A plus sign, semicolon or at sign in the query stays as typed, since a server may read
        // "a+b" and "a%2Bb" as different values.
        QTest::newRow("query keeps its reserved characters") << QStringLiteral("https://example.org/l?p=1&t=a+b;c=@:/")
                                                            << QStringLiteral("https://example.org/l?p=1&t=a+b;c=@:/");
        // The scheme alone is not enough: without a host there is nothing to open.
        QTest::newRow("http without host") << QStringLiteral("http://") << QString();
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << QString();
        QTest::newRow("mailto") << QStringLiteral("mailto:someone@example.org") << QString();
        QTest::newRow("file URL text") << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("ftp") << QStringLiteral("ftp://example.org/file") << QString();
        QTest::newRow("address without scheme") << QStringLiteral("www.example.org") << QString();
        QTest::newRow("leading blank") << QStringLiteral(" https://example.org") << QString();
        QTest::newRow("path outside the data folder") << QStringLiteral("/etc/hostname") << QString();
        QTest::newRow("missing file in the data folder") << dataFolder() + QStringLiteral("/missing.pdf") << QString();
        // With the data folder at <home>/data, this path climbs from data/content to
        // <home>/outside.txt. It starts with the data folder's name, so comparing the raw text
        // would let it through.
        QTest::newRow("dot-dot out of the data folder") << dataFolder() + QStringLiteral("/content/../../outside.txt") << QString();
        QTest::newRow("the data folder itself") << dataFolder() << QString();
    }
    void linkOpening()
    {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        FakeReachability reachability(true);
        FakeWorkspace workspace;
        // The dot-dot row points at this file. It has to exist, or that row would be refused
        // merely for a missing file.
        touch(testsupport::isolatedHome() + QStringLiteral("/outside.txt"));
        // This has to be announced before the call. It is also a check, since Qt Test fails a test
        // whose expected message never comes.
        if (opened.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused")));
        Utility::openSafariControllerWithURL(text);
        const QList<QUrl> urls = workspace.openedURLs();
        if (opened.isEmpty()) {
            QCOMPARE(urls.size(), 0);
        } else {
            QCOMPARE(urls.size(), 1);
            // The encoded form is compared because QUrl::toString() shows "%20" as a blank by
            // default and would hide a wrong encoding.
            QCOMPARE(QString::fromLatin1(urls.first().toEncoded()), opened);
        }
    }

    void localFileInsideTheDataFolderOpens()
    {
        FakeReachability reachability(true);
        FakeWorkspace workspace;
        const QString file = dataFolder() + QStringLiteral("/content/book one.pdf");
        touch(file);
        // The "./" step must be gone from what the workspace receives, which is compared with the
        // URL of the plain path.
        Utility::openSafariControllerWithURL(dataFolder() + QStringLiteral("/content/./book one.pdf"));
        QCOMPARE(workspace.openedURLs(), QList<QUrl>{QUrl::fromLocalFile(file)});

        // A link inside the data folder that points outside it is refused.
        touch(testsupport::isolatedHome() + QStringLiteral("/secret.txt"));
        const QString link = dataFolder() + QStringLiteral("/content/link.txt");
        // The link itself lies in the data folder and only its target lies outside, so the refusal
        // depends on resolving the link. QFile::link does not overwrite, so the name must still be
        // free.
        QVERIFY(QFile::link(testsupport::isolatedHome() + QStringLiteral("/secret.txt"), link));
        // Forgets the successful opening above, which would otherwise count against the refusals
        // below.
        workspace.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused")));
        Utility::openSafariControllerWithURL(link);
        QVERIFY(workspace.calls().isEmpty());

        // A program inside the data folder is not a document: refused.
        const QString script = dataFolder() + QStringLiteral("/content/run.pdf");
        QFile program(script);
        QVERIFY(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\nid\n");
        // Closing flushes the script to disk, so its first bytes are there when the file is judged
        // by content despite the pdf name.
        program.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Refused")));
        Utility::openSafariControllerWithURL(script);
        QVERIFY(workspace.calls().isEmpty());
    }

    // Being offline stops a local file as well as a web address, although the file exists inside
    // the data folder.
    void offlineOpensNothing()
    {
        FakeReachability reachability(false);
        FakeWorkspace workspace;
        const QString file = dataFolder() + QStringLiteral("/content/offline.pdf");
        touch(file);
        Utility::openSafariControllerWithURL(QStringLiteral("https://example.org"));
        Utility::openSafariControllerWithURL(file);
        DispatchQueue::waitUntilAllIdle(); // the alert is queued on the main queue
        QVERIFY(workspace.calls().isEmpty());
    }

    // The rows follow one scheme: the dots are dropped, the leading integer is read, and a result
    // below 100 is multiplied by ten. So "1.2.3" gives 123 as it is, while "2.5" gives 25 and then
    // 250. Different texts can therefore share a number, as "1.0", "1.0.0" and "10" all give 100,
    // and "2.00.0" with 2000 ranks above "100.0" with 1000.
    void versionNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("number");
        QTest::newRow("2.00.0") << QStringLiteral("2.00.0") << qint64(2000);
        QTest::newRow("1.0") << QStringLiteral("1.0") << qint64(100);
        QTest::newRow("1.0.0") << QStringLiteral("1.0.0") << qint64(100);
        QTest::newRow("10") << QStringLiteral("10") << qint64(100);
        QTest::newRow("1.2.3") << QStringLiteral("1.2.3") << qint64(123);
        QTest::newRow("2.5") << QStringLiteral("2.5") << qint64(250);
        QTest::newRow("9.9") << QStringLiteral("9.9") << qint64(990);
        QTest::newRow("100.0") << QStringLiteral("100.0") << qint64(1000);
        QTest::newRow("empty") << QStringLiteral("") << qint64(0);
        QTest::newRow("no digits") << QStringLiteral("abc") << qint64(0);
        // Blanks in front are skipped and reading stops at the first letter: 15 is read from
        // "1.5beta" and becomes 150.
        QTest::newRow("leading blanks and trailing text") << QStringLiteral("  1.5beta") << qint64(150);
        QTest::newRow("negative") << QStringLiteral("-5") << qint64(-50);
        // The text exceeds 9223372036854775807, the largest qint64. The limit itself must come
        // back, neither wrapped around nor scaled any further.
        QTest::newRow("overflow saturates") << QStringLiteral("99999999999999999999") << std::numeric_limits<qint64>::max();
        QTest::newRow("negative overflow saturates") << QStringLiteral("-99999999999999999999") << std::numeric_limits<qint64>::min();
    }
    void versionNumbers()
    {
        QFETCH(QString, text);
        QFETCH(qint64, number);
        QCOMPARE(Utility::versionNumberFromString(text), number);
    }

    // Types 0 and 1 count as students, 2 and 3 as teachers, and the remaining rows as neither.
    // Since 0 is a real type, it cannot serve as the answer for "unknown".
    void userTypes_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<quint64>("type");
        QTest::addColumn<bool>("teacher");
        QTest::addColumn<bool>("student");
        QTest::newRow("learner") << QStringLiteral("ID_USER_LEARNER_TYPE") << quint64(0) << false << true;
        QTest::newRow("individual learner") << QStringLiteral("ID_USER_IND_LEARNER_TYPE") << quint64(1) << false << true;
        QTest::newRow("teacher") << QStringLiteral("ID_USER_TEACHER_TYPE") << quint64(2) << true << false;
        QTest::newRow("individual teacher") << QStringLiteral("ID_USER_IND_TEACHER_TYPE") << quint64(3) << true << false;
        QTest::newRow("school admin") << QStringLiteral("ID_USER_SCHOOL_ADMIN_TYPE") << quint64(4) << false << false;
        QTest::newRow("individual user") << QStringLiteral("ID_USER_IND_USER_TYPE") << quint64(5) << false << false;
        QTest::newRow("ecom user") << QStringLiteral("ID_USER_ECOM_TYPE") << quint64(6) << false << false;
        QTest::newRow("district admin") << QStringLiteral("ID_USER_DISTRICT_ADMIN_TYPE") << quint64(7) << false << false;
        QTest::newRow("super admin") << QStringLiteral("ID_USER_SUP_ADMIN_TYPE") << quint64(9) << false << false;
        QTest::newRow("vorlan super admin") << QStringLiteral("ID_USER_SUP_VORLAN_SUPER_ADMIN_TYPE") << quint64(10) << false << false;
        QTest::newRow("super publisher, looked up by its own name") << QStringLiteral("SUP_PUBLISHER") << quint64(11) << false << false;
        QTest::newRow("report viewer") << QStringLiteral("ID_USER_REPORT_VIEWER_TYPE") << quint64(12) << false << false;
        QTest::newRow("customer care") << QStringLiteral("ID_USER_CUSTOMER_CARE_TYPE") << quint64(13) << false << false;
        QTest::newRow("content author") << QStringLiteral("ID_USER_CONTENT_AUTHOR_TYPE") << quint64(14) << false << false;
    }
    void userTypes()
    {
        QFETCH(QString, key);
        QFETCH(quint64, type);
        QFETCH(bool, teacher);
        QFETCH(bool, student);
        // Stores the localized text of the key, not the key itself, so the row holds whatever
        // wording the language file gives.
        storeUserType(CustomLocalizedString(key));
        QCOMPARE(Utility::UserType(), type);
        QCOMPARE(Utility::isUserTypeTeacher(), teacher);
        QCOMPARE(Utility::isUserTypeStudent(), student);
    }

    void unknownUserType()
    {
        storeUserType(QVariant());
        QCOMPARE(Utility::UserType(), Utility::UserTypeNoMatch);
        // The marker is -32768 wrapped into an unsigned 64-bit value, 18446744073709518848, far
        // away from the types 0 to 14 above.
        QCOMPARE(Utility::UserTypeNoMatch, quint64(0) - 32768);
        QVERIFY(!Utility::isUserTypeTeacher());
        QVERIFY(!Utility::isUserTypeStudent());
        // A text that merely contains a word from a type name must not match.
        storeUserType(QStringLiteral("PUBLISHER-of-nothing"));
        QCOMPARE(Utility::UserType(), Utility::UserTypeNoMatch);
        // Exact comparison: another letter case is no match.
        storeUserType(CustomLocalizedString(QStringLiteral("ID_USER_TEACHER_TYPE")).toLower() + QStringLiteral("x"));
        QCOMPARE(Utility::UserType(), Utility::UserTypeNoMatch);
        QVERIFY(!Utility::isUserTypeTeacher());
    }

    // Only the beginning of the text counts, in any letter case, and "://" is not required.
    void hostedPaths_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hosted");
        QTest::newRow("HTTPS") << QStringLiteral("HTTPS://example.org") << true;
        QTest::newRow("FTP") << QStringLiteral("FTP://example.org") << true;
        QTest::newRow("http") << QStringLiteral("http://example.org") << true;
        QTest::newRow("absolute path") << QStringLiteral("/home/u/book.pdf") << false;
        QTest::newRow("no scheme") << QStringLiteral("example.org/x") << false;
        // A relative path can therefore pass for a hosted one. Callers that mean a local file get
        // the right answer with an absolute path, which begins with a slash.
        QTest::newRow("relative path starting with ftp") << QStringLiteral("ftpfiles/a.pdf") << true;
        QTest::newRow("relative path starting with http") << QStringLiteral("httpdocs/a.pdf") << true;
    }
    void hostedPaths()
    {
        QFETCH(QString, text);
        QFETCH(bool, hosted);
        QCOMPARE(Utility::isHostedPath(text), hosted);
    }

    // A valid name has at least one character other than a line break before the at sign, then a
    // dotted domain whose last label is two or more letters. What stands before the at sign is
    // judged loosely: blanks and a further at sign are accepted.
    void emailNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << QStringLiteral("ann@school.example") << true;
        QTest::newRow("plus sign") << QStringLiteral("ann+x@school.example") << true;
        QTest::newRow("blank before the at") << QStringLiteral("ann smith@school.example") << true;
        QTest::newRow("second at") << QStringLiteral("a@b@school.example") << true;
        QTest::newRow("hyphen in label") << QStringLiteral("a@my-school.org") << true;
        QTest::newRow("one-letter last label") << QStringLiteral("a@school.e") << false;
        QTest::newRow("digit in last label") << QStringLiteral("a@school.ex4mple") << false;
        QTest::newRow("no label") << QStringLiteral("a@example") << false;
        QTest::newRow("nothing before the at") << QStringLiteral("@school.example") << false;
        QTest::newRow("line break before the at") << QStringLiteral("a\n@school.example") << false;
        // In a regular expression "$" also matches just before a final line break, so the whole
        // text has to be matched for this row to fail.
        QTest::newRow("trailing line break") << QStringLiteral("a@school.example\n") << false;
        QTest::newRow("trailing blank") << QStringLiteral("a@school.example ") << false;
        QTest::newRow("plain user name") << QStringLiteral("ann.smith") << false;
    }
    void emailNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(Utility::isUserNameAsValidEmailAddresss(name), valid);
    }

    void removeCategoryById()
    {
        // Both entries carry the same id and differ in "n", which shows that every match is
        // removed and not just the first.
        const QVariantMap teacher{{QStringLiteral("id"), QStringLiteral("teacherResources")}, {QStringLiteral("n"), 1}};
        const QVariantMap teacher2{{QStringLiteral("id"), QStringLiteral("teacherResources")}, {QStringLiteral("n"), 2}};
        const QVariantMap grade{{QStringLiteral("id"), QStringLiteral("grade")}};
        const QVariantMap subject{{QStringLiteral("id"), QStringLiteral("subject")}};
        const QVariantMap numeric{{QStringLiteral("id"), 7}};
        const QVariantList list{grade, teacher, subject, teacher2, numeric};
        // The entries that remain keep their order, and the one with a numeric id is left alone.
        QCOMPARE(Utility::removeSpecificID(QStringLiteral("teacherResources"), list), (QVariantList{grade, subject, numeric}));
        QCOMPARE(Utility::removeSpecificID(QStringLiteral("TEACHERRESOURCES"), list), list);
        QCOMPARE(Utility::removeSpecificID(QStringLiteral("7"), list), list); // ids are texts
        QCOMPARE(list.size(), 5);
    }

    void hiddenLaunchFolder()
    {
        const QString expected = dataFolder() + QStringLiteral("/content/.launchedProduct");
        QCOMPARE(Utility::createTempHiddenDir(), expected);
        // A leftover from an earlier launch: asking for the folder again must return the same
        // path, now emptied.
        touch(expected + QStringLiteral("/old.mp4"));
        QCOMPARE(Utility::createTempHiddenDir(), expected);
        // Without QDir::Hidden and QDir::System in the filter, isEmpty() would overlook such
        // leftovers.
        QVERIFY(QDir(expected).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));

        // A file in its place is replaced by the folder.
        Utility::removeTempHiddenDir();
        QVERIFY(!QFileInfo::exists(expected));
        touch(expected);
        QCOMPARE(Utility::createTempHiddenDir(), expected);
        QVERIFY(QFileInfo(expected).isDir());

        // A link in its place is removed, and what it points to is kept.
        Utility::removeTempHiddenDir();
        const QString target = testsupport::isolatedHome() + QStringLiteral("/keep");
        touch(target + QStringLiteral("/precious.txt"));
        // The folder was removed just before because QFile::link fails on a name that is taken.
        // Emptying through the link would delete precious.txt.
        QVERIFY(QFile::link(target, expected));
        QCOMPARE(Utility::createTempHiddenDir(), expected);
        QVERIFY(QFileInfo::exists(target + QStringLiteral("/precious.txt")));
        QVERIFY(!QFileInfo(expected).isSymLink());
    }

    void hiddenLaunchFolderFailure()
    {
        // Cannot be created where "content" is a file.
        TavrixManager::singletonInstance()->setDataDownloadPath(dataFolder() + QStringLiteral("/blocked"));
        // mkpath cannot pass through a regular file, so the hidden folder cannot be made. Failure
        // is reported as a null string.
        touch(dataFolder() + QStringLiteral("/blocked/content"));
        QVERIFY(Utility::createTempHiddenDir().isNull());

        // Without a data folder nothing is made at the file-system root.
        TavrixManager::singletonInstance()->setDataDownloadPath(QString());
        QTest::ignoreMessage(QtWarningMsg, "createTempHiddenDir: the data folder is not set");
        QVERIFY(Utility::createTempHiddenDir().isNull());
        // The manager is a singleton that outlives this slot, so later tests would otherwise work
        // with the empty path.
        TavrixManager::singletonInstance()->setDataDownloadPath(dataFolder());
    }

    void emptyingAFolder()
    {
        const QString folder = dataFolder() + QStringLiteral("/upload");
        touch(folder + QStringLiteral("/a.txt"));
        touch(folder + QStringLiteral("/.hidden"));
        touch(folder + QStringLiteral("/sub/deeper/b.txt"));
        const QString outside = testsupport::isolatedHome() + QStringLiteral("/outside-dir");
        touch(outside + QStringLiteral("/kept.txt"));
        // The link must disappear with the other entries, while the folder it leads to keeps its
        // file.
        QVERIFY(QFile::link(outside, folder + QStringLiteral("/link")));

        Utility::removeAllFilesFromDirectoryAtPath(folder);
        QVERIFY(QDir(folder).exists());
        QVERIFY(QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/kept.txt")));

        // A missing folder is accepted: there is nothing to delete, and the call just has to
        // return.
        Utility::removeAllFilesFromDirectoryAtPath(dataFolder() + QStringLiteral("/no-such-folder"));
    }
};

TAVRIX_TEST(UtilityTest)
#include "UtilityTest.moc"
