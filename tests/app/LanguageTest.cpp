/*
 * Checks the string lookup, the tables behind it and the Qt texts and dates that follow the
 * selected language. The first class looks up strings while nothing is selected; the second starts
 * the core once, and its slots then share one store, one settings file and one selected language.
 * Qt Test runs slots in the order they are declared, so the state one slot leaves is what the next
 * one meets. A new language takes effect for lookups at once, but the settings file is written on
 * a queue, so a slot calls drain() before it reads that file.
 */
#include "TestFiles.h"
#include "TestMain.h"

#include "CoreFixture.h"

#include "util/DateAndTimeSettings.h"

#include <QLibraryInfo>
#include <QTimeZone>
#include <QDirIterator>
#include <QRegularExpression>
#include <QSet>

using namespace core;

// Runs first in its own process: no language has been selected yet.
class LanguageBeforeSelectionTest : public QObject
{
    Q_OBJECT

private slots:
    void everyLookupIsNullText()
    {
        QCOMPARE(CustomLocalizedString("ID_TOKEN"), QStringLiteral("(null)"));
        // An alternate makes no difference yet. Once a language is selected, the same call with a
        // missing key would return "alt", as lookupRules shows.
        QCOMPARE(CustomLocalizedString("ID_NOT_THERE", "alt"), QStringLiteral("(null)"));
        // QString equality treats null and empty as the same, so this accepts either.
        QCOMPARE(Language::selectedLanguage(), QString());
    }
};

class LanguageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        // Waits for the work the start has queued, so the first slot does not run beside a pending
        // settings write.
        drain();
    }

    void parsesTheStringsFormat()
    {
        // The block comment holds something shaped like an entry, so a parser that only hunted for
        // quoted pairs would pick up X. Doubled backslashes are for the C++ compiler: the parser
        // sees \U00e9 and must turn it into é, while the second é arrives as plain text and must
        // pass through unchanged.
        const QByteArray table = "/* comment \"X\" = \"no\"; */\n"
                                 "// line comment\n"
                                 "\"A\" = \"plain\";\n"
                                 "\"B\"=\"quote \\\" back \\\\ nl \\n tab \\t\" ;\n"
                                 "\"C\" = \"caf\\U00e9 é\";\n"
                                 "\"BROKEN\" = unquoted;\n"
                                 "\"D\" = \"after the bad one\";\n"
                                 "\"E\" = \"no semicolon\"\n";
        QStringList errors;
        const QHash<QString, QString> parsed = Language::parseStringsTable(table, &errors);
        QCOMPARE(parsed.value("A"), QStringLiteral("plain"));
        QCOMPARE(parsed.value("B"), QStringLiteral("quote \" back \\ nl \n tab \t"));
        QCOMPARE(parsed.value("C"), QStringLiteral("café é"));
        // D comes after the malformed BROKEN entry, so finding it shows that the parser picks up
        // again at the next entry instead of giving up.
        QCOMPARE(parsed.value("D"), QStringLiteral("after the bad one"));
        QVERIFY(!parsed.contains("X"));
        QVERIFY(!parsed.contains("BROKEN"));
        QVERIFY(!parsed.contains("E"));
        // One error for BROKEN, whose value has no quotes, and one for E, which has no closing
        // semicolon. Neither comment counts as an error.
        QCOMPARE(errors.size(), 2);
    }

    // Every table holds the same keys, each parsed without error.
    void tablesAreComplete()
    {
        QSet<QString> reference;
        for (const QString &code : Language::supportedLanguageCodes()) {
            bool exists = false;
            const QHash<QString, QString> table = Language::loadTable(code, &exists);
            QVERIFY2(exists, qPrintable(code));
            QStringList errors;
            QFile raw(Resources::path(code + ".lproj/Localizable.strings"));
            QVERIFY(raw.open(QIODevice::ReadOnly));
            // The file is parsed a second time only for its error list, since loadTable is not
            // asked for one here.
            Language::parseStringsTable(raw.readAll(), &errors);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join("; ")));
            const QSet<QString> keys(table.keyBegin(), table.keyEnd());
            // The first table becomes the reference. Comparing whole sets fails both for a key
            // that a later table lacks and for one that only it has.
            if (reference.isEmpty())
                reference = keys;
            QCOMPARE(keys, reference);
        }
    }

    // Spanish speaks to the user as "usted" everywhere, as most of its
    // texts do: no "tú" forms in the table, Help or the privacy page.
    void spanishAddressesTheUserOneWay()
    {
        // The Unicode option makes \b treat accented letters as parts of words. Without it,
        // "teórico" would count as "te" followed by a word boundary and be reported.
        static const QRegularExpression informal(
            QStringLiteral("\\b(tu|tus|te|ti|has|puedes|quieres|desc\u00e1rgalo|int\u00e9ntalo|espera|haz|archives|ayudarte)\\b"),
            QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
        QStringList found;
        for (const QString &name : {QStringLiteral("es.lproj/Localizable.strings"), QStringLiteral("es.lproj/support-page.html"),
                                    QStringLiteral("es.lproj/privacy-policy.html")}) {
            QFile file(Resources::path(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(name));
            const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
            for (int i = 0; i < lines.size(); ++i) {
                // The words of the page, not its markup.
                QString line = lines.at(i);
                line.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
                // At most one finding is kept for a line, its first match. For example, a "puedes"
                // on the third line of the table is listed as es.lproj/Localizable.strings:3
                // "puedes".
                if (const auto m = informal.match(line); m.hasMatch())
                    found << QStringLiteral("%1:%2 \"%3\"").arg(name).arg(i + 1).arg(m.captured(1));
            }
        }
        // Findings are gathered over all three files and reported together, so one run shows the
        // full list of places to correct.
        QVERIFY2(found.isEmpty(), qPrintable(found.join(u'\n')));
    }

    // Every "ID_" key the program looks up has an entry in every table.
    void everyKeyOfTheCodeIsInTheTables()
    {
        // The last character before the closing quote must be a capital or a digit. A literal such
        // as "ID_USER_", which ends in an underscore, is therefore not taken for a whole key.
        static const QRegularExpression literal(QStringLiteral("\"(ID_[A-Z0-9_]*[A-Z0-9])\""));
        QSet<QString> used;
        QDirIterator it(sourcePath(QStringLiteral("src")), {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(file.readAll());
            for (const auto &m : literal.globalMatch(text))
                used.insert(m.captured(1));
        }
        // Guards against a scan that found nothing, for instance because of a wrong source path:
        // with an empty set the loops below would pass without checking a key.
        QVERIFY(used.contains("ID_TOKEN"));
        for (const QString &code : Language::supportedLanguageCodes()) {
            const QHash<QString, QString> table = Language::loadTable(code);
            for (const QString &key : used)
                QVERIFY2(table.contains(key), qPrintable(code + ": " + key));
        }
    }

    // Keys of stored settings read the same in every language.
    void settingsKeysAreTheSameEverywhere()
    {
        // The text looked up for these keys is itself used as a key in the settings, as
        // tokenSurvivesLanguageChange does with ID_TOKEN. If one table translated such a text, a
        // value stored under one language could not be found under another.
        const QStringList settingsKeys{
            "ID_TOKEN", "ID_USERDETAIL_USER_NAME", "ID_USERDETAIL_FIRST_NAME", "ID_USERDETAIL_LAST_NAME",
            "ID_USERDETAIL_TENANT_ID", "ID_USERDETAIL_TENANT_NAME", "ID_USERDETAIL_TITLE", "ID_USERDETAIL_TYPE",
            "ID_USERDETAIL_USER_STATUS", "ID_USERDETAIL_USER_GUID", "ID_USER_SCREEN_TYPE", "ID_USER_LEARNER_TYPE",
            "ID_USER_TEACHER_TYPE", "ID_LEARNER_SCREEN", "ID_TEACHER_SCREEN"};
        const QHash<QString, QString> en = Language::loadTable("en");
        QSet<QString> distinct;
        for (const QString &key : settingsKeys) {
            QVERIFY2(en.contains(key), qPrintable(key));
            distinct.insert(en.value(key));
            for (const char *code : {"fr", "de", "es"})
                QCOMPARE(Language::loadTable(QString::fromLatin1(code)).value(key), en.value(key));
        }
        QCOMPARE(distinct.size(), settingsKeys.size()); // no two settings share a key
    }

    // The rows spell out the order of choice: the table's text, then an alternate that is not
    // empty, then the key itself, and an empty text when there is no key either.
    void lookupRules_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("alternate");
        QTest::addColumn<QString>("expected");
        QTest::newRow("present") << "ID_ALERT_BUTTON_TITLE_CANCEL" << QString() << "Cancel";
        QTest::newRow("present, alternate ignored") << "ID_ALERT_BUTTON_TITLE_CANCEL" << "alt" << "Cancel";
        QTest::newRow("missing") << "ID_NOT_IN_TABLE" << QString() << "ID_NOT_IN_TABLE";
        QTest::newRow("missing with alternate") << "ID_NOT_IN_TABLE" << "alt" << "alt";
        // An empty alternate counts as none, so the key comes back rather than a blank label.
        QTest::newRow("missing, empty alternate") << "ID_NOT_IN_TABLE" << "" << "ID_NOT_IN_TABLE";
        QTest::newRow("no key") << QString() << QString() << "";
        QTest::newRow("no key, alternate") << QString() << "alt" << "alt";
    }
    void lookupRules()
    {
        QFETCH(QString, key);
        QFETCH(QString, alternate);
        QFETCH(QString, expected);
        Language::setLanguage("en");
        const QString result = CustomLocalizedString(key, alternate);
        QCOMPARE(result, expected);
        // QCOMPARE cannot tell a null string from an empty one, so the "no key" row needs this
        // check to show that its result is empty but not null.
        QVERIFY(!result.isNull());
    }

    void freshStartSelectsEnglishAndWrites()
    {
        // initTestCase ran on a fresh home folder.
        QCOMPARE(Language::selectedLanguage(), QStringLiteral("en"));
        // The settings file is written on a queue: read it once that is done.
        drain();
        QCOMPARE(readPlist(settingsPath()).value("AppleLanguage").toString(), QStringLiteral("en"));
        QCOMPARE(store()->dicLangaugeName().value("de").toString(), QStringLiteral("German"));
        QCOMPARE(store()->dicLangaugeName().size(), 4);
    }

    void storedLanguageIsSelected()
    {
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("AppleLanguage", "fr"); });
        // Takes the code from the settings, as a start does. If it put English in its place, both
        // the French text and the file read below would show it.
        Language::initializeLocalization();
        drain();
        QCOMPARE(CustomLocalizedString("ID_ALERT_BUTTON_TITLE_CANCEL"), QStringLiteral("Annuler"));
        QCOMPARE(readPlist(settingsPath()).value("AppleLanguage").toString(), QStringLiteral("fr"));
        Language::setLanguage("es");
        QCOMPARE(CustomLocalizedString("ID_ALERT_BUTTON_TITLE_OK"), QStringLiteral("Aceptar"));
        Language::setLanguage("de");
        QCOMPARE(CustomLocalizedString("ID_LABEL_YESTERDAY"), QStringLiteral("Gestern"));
        Language::setLanguage("en");
        drain();
    }

    // Qt's own texts (the file panel's, the standard buttons') follow the
    // program's language, and come back to English with it.
    void qtsOwnTextsFollowTheLanguage()
    {
        const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
        // The Spanish file stands for all the translations: if it is absent, the test is skipped
        // rather than failed.
        if (!QFile::exists(folder + QStringLiteral("/qtbase_es.qm")))
            TAVRIX_SKIP_MISSING("Qt's translations (qt6-translations-l10n)");
        // Translates anew on each call, so the result depends on the translators installed at that
        // moment.
        const auto qtText = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
        const QMap<QString, QString> expected{{"fr", "Annuler"}, {"de", "Abbrechen"}, {"es", "Cancelar"}};
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            Language::setLanguage(it.key());
            QCOMPARE(qtText(), it.value());
        }
        Language::setLanguage("en");
        drain();
        // translate() returns the source text when no installed translator has an entry for it.
        // This would fail if the French translator, the last one used because QMap iterates in key
        // order, were still in place.
        QCOMPARE(qtText(), QStringLiteral("Cancel"));
    }

    // Dates follow the program's language, not the system's locale.
    void datesFollowTheLanguage()
    {
        // With the C locale as default, a formatter that used the default locale would give one
        // and the same text for each language and fail.
        QLocale::setDefault(QLocale::c());
        const QDateTime date(QDate(2024, 3, 3), QTime(13, 5), QTimeZone::utc());
        const QMap<QString, QString> expected{{"fr", "3 mars 2024"}, {"de", "03.03.2024"}, {"es", "3 mar 2024"}, {"en", "Mar 3, 2024"}};
        // QMap runs through its keys in sorted order: de, en, es, fr. French is therefore still
        // selected when the slot ends, and the next slot begins by selecting its own language.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            Language::setLanguage(it.key());
            QCOMPARE(DateAndTimeSettings::userVisibleDateTimeStringForInputDate(date, DateAndTimeSettings::DateTimeOutputTypeDate),
                     it.value());
        }
        drain();
    }

    // A code without a table is kept, but lookups answer in English rather
    // than collapsing every settings key into one.
    void unknownLanguageFallsBackToEnglish()
    {
        Language::setLanguage("xx");
        drain();
        // The stored code and the selected code both stay "xx"; only the texts come from the
        // English table.
        QCOMPARE(store()->appSetting("AppleLanguage").toString(), QStringLiteral("xx"));
        QCOMPARE(Language::selectedLanguage(), QStringLiteral("xx"));
        QCOMPARE(CustomLocalizedString("ID_ALERT_BUTTON_TITLE_CANCEL"), QStringLiteral("Cancel"));
        QVERIFY(CustomLocalizedString("ID_TOKEN") != CustomLocalizedString("ID_USERDETAIL_USER_NAME"));
        Language::setLanguage("en");
        drain();
    }

    // An empty stored code is selected as it is, not replaced by English.
    void emptyStoredLanguageStays()
    {
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("AppleLanguage", ""); });
        Language::initializeLocalization();
        drain();
        // Compares the variants rather than their texts: a setting that is absent gives an invalid
        // QVariant, which also reads as "" through toString() but does not equal a stored empty
        // string.
        QCOMPARE(store()->appSetting("AppleLanguage"), QVariant(QStringLiteral("")));
        QCOMPARE(readPlist(settingsPath()).value("AppleLanguage").toString(), QStringLiteral(""));
        QCOMPARE(CustomLocalizedString("ID_ALERT_BUTTON_TITLE_CANCEL"), QStringLiteral("Cancel"));
        Language::setLanguage("en");
        drain();
    }

    // Each start selects the stored language again; the file already holds
    // it and is not written for it. A change is written.
    void storedLanguageIsNotWrittenAgain()
    {
        store()->updateAppSettingsAndWrite([](QVariantMap &s) { s.insert("AppleLanguage", "de"); });
        drain();
        // Adds an entry to the file that the store knows nothing of. If the store then wrote its
        // own settings, the entry would be lost, so its survival shows that no write took place.
        QVariantMap onDisk = readPlist(settingsPath());
        onDisk.insert("written by", "someone else");
        QVERIFY(PropertyList::writeAtomically(settingsPath(), onDisk));
        Language::initializeLocalization();
        drain();
        QCOMPARE(Language::selectedLanguage(), QStringLiteral("de"));
        QCOMPARE(readPlist(settingsPath()), onDisk);
        Language::setLanguage("en");
        drain();
        QCOMPARE(readPlist(settingsPath()).value("AppleLanguage").toString(), QStringLiteral("en"));
        // The change to English writes the store's own settings over the file, which drops the
        // foreign entry. This also proves that the comparison above would have noticed a write.
        QVERIFY(!readPlist(settingsPath()).contains("written by"));
    }

    // A value stored under the token key is found again after a change of
    // language.
    void tokenSurvivesLanguageChange()
    {
        store()->setAppSetting(CustomLocalizedString("ID_TOKEN"), "tok-1");
        Language::setLanguage("de");
        // The key is looked up again under German here, so the token is found only if both tables
        // give the same text for ID_TOKEN.
        QCOMPARE(store()->appSetting(CustomLocalizedString("ID_TOKEN")).toString(), QStringLiteral("tok-1"));
        Language::setLanguage("en");
        store()->setAppSetting(CustomLocalizedString("ID_TOKEN"), QVariant());
        drain();
    }
};

TAVRIX_TEST(LanguageBeforeSelectionTest)
TAVRIX_TEST(LanguageTest)
#include "LanguageTest.moc"
