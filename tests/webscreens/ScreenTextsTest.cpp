// The pure rules of the web feature screens: the external resource's
// address, the help page's filling and its retry address, the credentials
// instructions and the About dialog's version and switch.
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "webscreens/ScreenTexts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// Checks ScreenTexts and TavrixManager::boolValue by comparing returned values with expected ones,
// with no window or page load. Qt Test calls initTestCase once, before the other slots, to lay out
// a small book folder in m_dir with one page inside it and one file beside it. A slot ending in
// _data fills a table, and the slot of the same name then runs once for each row, fetching its
// columns by name. The resource tests share the folder on disk, and resourceFiles adds a link and
// a second page to it as it goes.
class ScreenTextsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    // The book is a subfolder of m_dir rather than m_dir itself, so that a file can lie outside
    // the book and still be removed with the temporary folder.
    QString book() const { return m_dir.filePath(QStringLiteral("book")); }

    static void touch(const QString &path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<p>x</p>");
    }

private slots:
    void initTestCase()
    {
        // QFile does not create missing folders, so the path has to exist before touch can write
        // the page into it.
        QVERIFY(QDir().mkpath(book() + QStringLiteral("/pages")));
        touch(book() + QStringLiteral("/pages/page.html"));
        touch(m_dir.filePath(QStringLiteral("outside.html")));
    }

    void resourceAddress_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isFile");
        // An int, because the bare literals in the rows are ints and a row's values must match
        // their column's type; the test casts it to quint64 for the call.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("url");    // fully encoded; "" when refused
        QTest::addColumn<QString>("stored"); // "" when the path is kept as given

        // Decoding %26 would turn the one field q=AT&T into q=AT and a second field T, so the
        // escape has to survive.
        QTest::newRow("escaped ampersand stays one field") << "http://a.example/p?q=AT%26T&r=1" << false << 2
                                                           << "http://a.example/p?q=AT%26T&r=1" << "";
        // Outer blanks go from both results, but inner ones become %20 in the address only: the
        // stored path keeps them as typed.
        QTest::newRow("blanks trimmed and encoded, fragment kept")
            << " \thttps://a.example/x y?k=a b#part\t " << false << 2 << "https://a.example/x%20y?k=a%20b#part"
            << "https://a.example/x y?k=a b#part";
        // Type decides how %23 is read: with 2 it becomes the # that starts a fragment, with 0 it
        // stays an escaped character of the path, as the next row shows.
        QTest::newRow("escaped fragment mark, type 2") << "http://a.example/p%23sec" << false << 2
                                                       << "http://a.example/p#sec" << "";
        QTest::newRow("escaped fragment mark, type 0") << "http://a.example/p%23sec" << false << 0
                                                       << "http://a.example/p%23sec" << "";
        QTest::newRow("capital scheme") << "HTTPS://A.example/" << false << 2 << "https://a.example/" << "";
        QTest::newRow("mixed-case scheme") << "Http://a.example/" << false << 2 << "http://a.example/" << "";
        // %zz is no valid escape, so its percent sign is itself encoded, as %25.
        QTest::newRow("broken escape") << "http://a.example/%zz" << false << 2 << "http://a.example/%25zz" << "";
        // From here on the rows are refused: a web scheme without a host, then a script, a file
        // outside the book, a relative path and an unsupported scheme.
        QTest::newRow("no host") << "http:///path" << false << 2 << "" << "";
        QTest::newRow("script") << "javascript:alert(1)" << false << 2 << "" << "";
        QTest::newRow("system file as address") << "file:///etc/passwd" << false << 2 << "" << "";
        QTest::newRow("relative climb") << "../.." << false << 2 << "" << "";
        QTest::newRow("other scheme") << "ftp://a.example/x" << false << 2 << "" << "";
    }

    void resourceAddress()
    {
        QFETCH(QString, path);
        QFETCH(bool, isFile);
        QFETCH(int, type);
        QFETCH(QString, url);
        QFETCH(QString, stored);
        const ScreenTexts::ResourceAddress address = ScreenTexts::resourceAddress(path, isFile, quint64(type), book());
        QCOMPARE(address.url.toString(QUrl::FullyEncoded), url);
        // An empty column stands for the trimmed input, which holds for refused rows too: "../.."
        // gives no address but is still stored as "../..".
        QCOMPARE(address.storedPath, stored.isEmpty() ? path.trimmed() : stored);
    }

    // Files resolve inside the open book's folder, or are refused.
    void resourceFiles()
    {
        const QString inside = book() + QStringLiteral("/pages/page.html");
        QCOMPARE(ScreenTexts::resourceAddress(inside, true, 2, book()).url, QUrl::fromLocalFile(inside));
        // A file path is used as it stands: no trimming.
        QVERIFY(ScreenTexts::resourceAddress(inside + u' ', true, 2, book()).url.isEmpty());
        // outside.html exists, so this is refused for where the path leads; the next check is the
        // one for a file that is missing.
        QVERIFY(ScreenTexts::resourceAddress(book() + QStringLiteral("/../outside.html"), true, 2, book()).url.isEmpty());
        QVERIFY(ScreenTexts::resourceAddress(book() + QStringLiteral("/pages/missing.html"), true, 2, book()).url.isEmpty());
        // Without a book folder nothing counts as inside it, so even an existing page is refused.
        QVERIFY(ScreenTexts::resourceAddress(inside, true, 2, QString()).url.isEmpty());
        // A link through the book's folder to a file outside it.
        QVERIFY(QFile::link(m_dir.filePath(QStringLiteral("outside.html")), book() + QStringLiteral("/link.html")));
        // The link's own path is inside the book, so the refusal depends on following it to its
        // target.
        QVERIFY(ScreenTexts::resourceAddress(book() + QStringLiteral("/link.html"), true, 2, book()).url.isEmpty());
        // An escaped file address that is not marked as a file: decoded.
        touch(book() + QStringLiteral("/pages/two words.html"));
        // The blank in the name makes the two forms differ: the address carries two%20words.html,
        // the file on disk has a plain blank.
        const QString escaped = QUrl::fromLocalFile(book() + QStringLiteral("/pages/two words.html")).toString(QUrl::FullyEncoded);
        QCOMPARE(ScreenTexts::resourceAddress(escaped, false, 2, book()).url,
                 QUrl::fromLocalFile(book() + QStringLiteral("/pages/two words.html")));
    }

    void supportPage_data()
    {
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("firstName");
        QTest::addColumn<QString>("lastName");
        QTest::addColumn<QString>("expected");

        // The marker is the &disable[requester]=true part of the template; it stays when the user
        // name is an e-mail address and is cut out otherwise.
        QTest::newRow("e-mail keeps the marker") << "ann@school.org" << "Ann" << "Smith"
                                                 << "u=ann@school.org&disable[requester]=true;u=ann@school.org|Ann Smith|A&amp;B Schools";
        QTest::newRow("plain name drops the marker") << "ann" << "Ann" << "Smith" << "u=ann;u=ann|Ann Smith|A&amp;B Schools";
        // The full name has no stray blank when parts are missing: two empty parts give nothing,
        // and "Ann" alone gives "Ann".
        QTest::newRow("empty") << "" << "" << "" << "u=;u=||A&amp;B Schools";
        // Values are escaped as they are filled in, while the template's own & is left alone; the
        // apostrophe in O'Neil stays as it is.
        QTest::newRow("markup escaped") << "<b>&" << "<i>" << "O'Neil" << "u=&lt;b&gt;&amp;;u=&lt;b&gt;&amp;|&lt;i&gt; O'Neil|A&amp;B Schools";
        QTest::newRow("one name part") << "ann" << "Ann" << "" << "u=ann;u=ann|Ann|A&amp;B Schools";
    }

    void supportPage()
    {
        QFETCH(QString, userName);
        QFETCH(QString, firstName);
        QFETCH(QString, lastName);
        QFETCH(QString, expected);
        // The user name's mark stands twice, so filling in only the first would fail; the customer
        // name is the same for all rows and shows its & escaped.
        const QString page = QStringLiteral("u=<username>&disable[requester]=true;u=<username>|<fullname>|<customerName>");
        QCOMPARE(ScreenTexts::supportPage(page, userName, firstName, lastName, QStringLiteral("A&B Schools")), expected);
    }

    void missingFileRetry_data()
    {
        QTest::addColumn<QString>("failed");
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("retry");

        // The host of the file address is kept and only the scheme is swapped; the scheme column
        // includes its "://".
        QTest::newRow("file with a host") << "file://help.example.com/a.html" << "https://" << "https://help.example.com/a.html";
        QTest::newRow("plain scheme") << "file://help.example.com/a.html" << "http://" << "http://help.example.com/a.html";
        // No host means nowhere to retry, which shows as an empty address.
        QTest::newRow("local file has no host") << "file:///missing.html" << "https://" << "";
        QTest::newRow("not a file") << "https://help.example.com/a.html" << "https://" << "";
    }

    void missingFileRetry()
    {
        QFETCH(QString, failed);
        QFETCH(QString, scheme);
        QFETCH(QString, retry);
        QCOMPARE(ScreenTexts::missingFileRetryAddress(QUrl(failed), scheme).toString(), retry);
    }

    // Format values in order; the tool name escaped in every exact mark.
    void instructionsPage()
    {
        const QString format = QStringLiteral("<p style='font-size:%ldpx;color:%@;font-family:%@'>"
                                              "<Tool Name> or <Tool Name>, not <tool name></p>");
        QCOMPARE(ScreenTexts::instructionsPage(format, 16, QStringLiteral("#464646"), QStringLiteral("DejaVu Sans"),
                                               QStringLiteral("<img src=x onerror=alert(1)>")),
                 QStringLiteral("<p style='font-size:16px;color:#464646;font-family:DejaVu Sans'>"
                                "&lt;img src=x onerror=alert(1)&gt; or &lt;img src=x onerror=alert(1)&gt;, not <tool name></p>"));
        // A value that itself looks like a mark is not filled again: the colour "%@" stays in the
        // text and the second mark still gets the font. The size goes unused, as this format has
        // no %ld.
        QCOMPARE(ScreenTexts::instructionsPage(QStringLiteral("%@ %@ <Tool Name>"), 16, QStringLiteral("%@"),
                                               QStringLiteral("F"), QStringLiteral("Quill")),
                 QStringLiteral("%@ F Quill"));
    }

    void readerVersion_data()
    {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("shown");

        // Numbers are shown with two decimals, whether stored as text or as a number.
        QTest::newRow("whole number") << QVariant(QStringLiteral("2")) << "2.00";
        QTest::newRow("stored as number") << QVariant(2) << "2.00";
        QTest::newRow("one decimal") << QVariant(QStringLiteral("1.5")) << "1.50";
        QTest::newRow("three decimals") << QVariant(QStringLiteral("1.234")) << "1.23";
        // The fallback is the fixed text "1.0", with one decimal, so it differs from a stored 1
        // formatted like the rows above.
        QTest::newRow("null text") << QVariant(QStringLiteral("null")) << "1.0";
        QTest::newRow("empty") << QVariant(QStringLiteral("")) << "1.0";
        QTest::newRow("missing") << QVariant() << "1.0";
    }

    void readerVersion()
    {
        QFETCH(QVariant, stored);
        QFETCH(QString, shown);
        QCOMPARE(ScreenTexts::readerVersionText(stored), shown);
    }

    // The powered-by switch is read by the platform's string-to-boolean rule.
    void poweredBySwitch_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("shown");
        // Case does not matter, and a leading blank, a plus sign and zeros are passed over, so "
        // +01" is read by its 1.
        for (const char *on : {"true", "True", "YES", "1", " +01"})
            QTest::newRow(on) << QString::fromLatin1(on) << true;
        // Zeros alone leave no deciding character, so "000" is off, like the empty text.
        for (const char *off : {"false", "NO", "no", "0", "", "000"})
            QTest::newRow(*off ? off : "(empty)") << QString::fromLatin1(off) << false;
    }

    void poweredBySwitch()
    {
        QFETCH(QString, value);
        QFETCH(bool, shown);
        QCOMPARE(TavrixManager::boolValue(value), shown);
    }
};

// The .moc include that follows is needed because the Q_OBJECT class is defined in a .cpp file; it
// holds the meta-object code through which Qt Test finds the private slots.
TAVRIX_TEST(ScreenTextsTest)
#include "ScreenTextsTest.moc"
