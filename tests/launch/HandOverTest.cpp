// Products that go to the desktop (documents to the viewer, links, learning
// tools and external tools to the browser) when the desktop takes them,
// when it has no application for them, and when the product's file is not
// a document at all: the user sees what happened, the launch state is
// cleared on failure, and the product stays downloaded.
#include "LaunchFixture.h"
#include "TestMain.h"

#include "productdb/DatabaseConnect.h"

using namespace launchtest;

namespace {

const QString kHandedId = QStringLiteral("7");

QString handOverText(const char *key)
{
    return CustomLocalizedString(QString::fromLatin1(key));
}

const QByteArray kPdf = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
const QByteArray kScript = "#!/bin/sh\necho owned > /tmp/owned\n";

} // namespace

class HandOverTest : public QObject
{
    Q_OBJECT

    LaunchFixture f;

    void settle()
    {
        for (int i = 0; i < 3; ++i) {
            drain();
            Scheduler::shared().advance(1000);
        }
        drain();
    }

private slots:
    void initTestCase() { f.startSignedIn(); }
    void init()
    {
        f.reset();
        // External tools launch for real (without the credentials check).
        BookshelfLaunch::setHooks({{}, {}, {}, [](const QString &id, bool) { BookshelfLaunch().launchKRTExternalResource(id, false); }});
    }
    void cleanup() { settle(); }

    void desktopAnswers_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("fileName"); // the product's file, empty for none
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<QString>("handedOver"); // "file", "url" or ""
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("reason"); // the alert's key when nothing opened

        const char *noProgram = "ID_NO_APPLICATION_FOR_FILE_MSG";
        const char *noBrowser = "ID_NO_BROWSER_MSG";
        const char *notADocument = "ID_FILE_FORMAT_NOT_SUPPORTED_MSG";
        const struct
        {
            const char *name, *type, *file;
            QByteArray data;
            bool desktopOpens;
            const char *handedOver;
            bool opened;
            const char *reason;
        } rows[] = {
            {"pdf opens", "pdf", "7.pdf", kPdf, true, "file", true, ""},
            {"pdf, no viewer", "pdf", "7.pdf", kPdf, false, "file", false, noProgram},
            {"word, no viewer", "word", "7.docx", "plain words", false, "file", false, noProgram},
            {"pdf that is a script", "pdf", "7.pdf", kScript, true, "", false, notADocument},
            {"pdf that is a desktop entry", "pdf", "7.pdf", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", true, "", false,
             notADocument},
            {"link opens", "link", "", {}, true, "url", true, ""},
            {"link, no browser", "link", "", {}, false, "url", false, noBrowser},
            {"learning tool, no browser", "LTI_TOOL", "", {}, false, "url", false, noBrowser},
            {"external tool opens", "EXT_RESOURCE", "", {}, true, "url", true, ""},
            {"external tool, no browser", "EXT_RESOURCE", "", {}, false, "url", false, noBrowser},
        };
        for (const auto &r : rows)
            QTest::newRow(r.name) << QString::fromLatin1(r.type) << QString::fromLatin1(r.file) << r.data << r.desktopOpens
                                  << QString::fromLatin1(r.handedOver) << r.opened << QString::fromLatin1(r.reason);
    }
    void desktopAnswers()
    {
        QFETCH(QString, type);
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(bool, desktopOpens);
        QFETCH(QString, handedOver);
        QFETCH(bool, opened);
        QFETCH(QString, reason);

        const QString file = contentFolder() + u'/' + kHandedId + u'/' + fileName;
        if (!fileName.isEmpty())
            QVERIFY(writeFile(file, data));
        const QVariantMap record = LaunchFixture::readyRecord(kHandedId, type, {{"downloadPath", "https://example.invalid/page?id=7"}});
        f.putRecord(kHandedId, record);
        QVERIFY(DatabaseConnect::insertOrUpdateDataToProductTable(record, kHandedId, {}));
        f.workspace->setAnswer(desktopOpens);
        shelf()->setIsProductLaunchInProgress(true);

        BookshelfLaunch().launchProduct(kHandedId);
        // The answer of the desktop comes later (an external tool's after
        // its one-second pause); the launch-in-progress flag is read before
        // its own two-second reset.
        drain();
        if (type == QLatin1String("EXT_RESOURCE")) {
            Scheduler::shared().advance(1000);
            drain();
        }

        const QList<FakeWorkspace::Call> calls = f.workspace->calls();
        if (handedOver.isEmpty()) {
            QVERIFY(calls.isEmpty());
        } else {
            QCOMPARE(calls.size(), 1);
            QCOMPARE(calls[0].kind, handedOver == QLatin1String("file") ? FakeWorkspace::Call::File : FakeWorkspace::Call::URL);
            if (calls[0].kind == FakeWorkspace::Call::File)
                QCOMPARE(calls[0].path, file);
        }
        QVERIFY(Utility::allDZLoadersForView(AppDelegate::sharedDelegate()->mainContentView()).isEmpty());
        if (opened) {
            QCOMPARE(f.alertMessages(), QStringList());
            QCOMPARE(shelf()->LaunchBookID(), kHandedId);
        } else {
            // What the user sees, and a launch state that names nothing.
            QTRY_COMPARE(f.alertMessages(), QStringList{CustomLocalizedString(reason)});
            QCOMPARE(shelf()->LaunchBookID(), QString());
            QCOMPARE(shelf()->launchedProductType(), QString());
            QCOMPARE(shelf()->LaunchBookTitle(), QString());
            QVERIFY(!shelf()->isProductLaunchInProgress());
            // A document's attempt counts only once it opened.
            QVERIFY(f.attempts.isEmpty());
        }
        if (type == QLatin1String("pdf") && opened)
            QCOMPARE(f.attempts, QStringList{kHandedId});
        // The product stays downloaded, its file in place.
        QVERIFY(!LaunchFixture::archived(kHandedId));
        QCOMPARE(shelf()->productRecord(kHandedId).value("isProductDownloaded").toString(), QStringLiteral("true"));
        if (!fileName.isEmpty())
            QVERIFY(QFileInfo::exists(file));
    }

    // A failure that arrives after another product was opened leaves that
    // product's launch state alone.
    void lateFailureKeepsTheNextLaunch()
    {
        QVERIFY(writeFile(contentFolder() + QStringLiteral("/7/7.pdf"), kPdf));
        f.putRecord(kHandedId, LaunchFixture::readyRecord(kHandedId, "pdf"));
        f.putRecord(QStringLiteral("8"), LaunchFixture::readyRecord(QStringLiteral("8"), "link"));
        f.workspace->setAnswer(false);

        BookshelfLaunch().launchProduct(kHandedId);
        BookshelfLaunch().preserveLaunchProductID(QStringLiteral("8"));
        drain();

        QTRY_COMPARE(f.alertMessages(), QStringList{handOverText("ID_NO_APPLICATION_FOR_FILE_MSG")});
        QCOMPARE(shelf()->LaunchBookID(), QStringLiteral("8"));
    }
};

TAVRIX_TEST(HandOverTest)
#include "HandOverTest.moc"
