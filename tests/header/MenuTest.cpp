/*
 * Drives the header's user-name menu as a user would, by mouse and by keyboard, and checks which
 * rows it shows and what a choice leads to. The tests set the user type and feature switches
 * first, since these decide the rows, then show a host, open its menu and choose a row by index.
 * The outcome is read from the host's presented screens, the fake scenes, the recorded alerts and
 * the settings store. Closing happens through the event loop, so the tests poll for it or drain
 * pending work before they look at the result.
 */
#include "HeaderFixture.h"
#include "TestMain.h"

#include "app/Language.h"

#include <QAccessible>
#include <QListWidget>
#include <QScopeGuard>

using namespace headertest;

class MenuTest : public QObject, public HeaderFixture
{
    Q_OBJECT

private:
    // The menu opened from the host's user name.
    static MenuOptionsViewController *openMenu(HostScreen *host)
    {
        // The presented list is read straight after the click, so the menu must be up by the time
        // the click returns. The result is null when nothing was presented or the first screen is
        // of another class; callers check it before use.
        QTest::mouseClick(host->header->headerProfileBox()->btnUsername, Qt::LeftButton);
        const QList<ViewController *> presented = host->presentedViewControllers();
        return presented.isEmpty() ? nullptr : qobject_cast<MenuOptionsViewController *>(presented.first());
    }

    // Titles come back in display order, so an index into this list is also the row number to pass
    // to clickRow.
    static QStringList rowTitles(const MenuOptionsViewController *menu)
    {
        QStringList titles;
        for (int row = 0; row < menu->tableViewOptions->count(); ++row)
            titles << menu->tableViewOptions->item(row)->text();
        return titles;
    }

    static void clickRow(MenuOptionsViewController *menu, int row)
    {
        QListWidget *table = menu->tableViewOptions;
        // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to
        // the list widget, whose frame would shift the point.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(row)).center());
    }

private slots:
    void initTestCase() { startHeaderCore(); }
    void init() { resetHeader(); }

    void rowsFollowSwitchesAndUserType_data()
    {
        // The switches name features that are on, and the elements are the expected entries in
        // order. The three optional entries sit between the two fixed ones and Logout.
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<quint64>("userType");
        QTest::addColumn<QStringList>("elements");
        const QStringList all{"MultiLanguageVisibility", "AccountOptionVisibilty", "Mobihelp"};
        const QStringList base{"About_us", "Privacy_policy"};
        QTest::newRow("none") << QStringList{} << quint64(Utility::IND_USER) << base + QStringList{"Logout"};
        // The account switch is not enough by itself: learners and school teachers get no Account
        // entry, while the individual user and individual teacher below do.
        QTest::newRow("account, learner") << QStringList{"AccountOptionVisibilty"} << quint64(Utility::LEARNER)
                                          << base + QStringList{"Logout"};
        QTest::newRow("account, school teacher") << QStringList{"AccountOptionVisibilty"} << quint64(Utility::TEACHER)
                                                 << base + QStringList{"Logout"};
        QTest::newRow("all, individual user") << all << quint64(Utility::IND_USER)
                                              << base + QStringList{"Change_language", "Account", "Help", "Logout"};
        QTest::newRow("all, individual teacher") << all << quint64(Utility::IND_TEACHER)
                                                 << base + QStringList{"Change_language", "Account", "Help", "Logout"};
        // With the same switches as the two rows above, the learner loses just Account, so Help
        // moves up from index 4 to index 3.
        QTest::newRow("all, learner") << all << quint64(Utility::LEARNER)
                                      << base + QStringList{"Change_language", "Help", "Logout"};
        QTest::newRow("help only") << QStringList{"Mobihelp"} << quint64(Utility::UserTypeNoMatch)
                                   << base + QStringList{"Help", "Logout"};
    }

    void rowsFollowSwitchesAndUserType()
    {
        QFETCH(QStringList, switches);
        QFETCH(quint64, userType);
        QFETCH(QStringList, elements);
        // The switch lookup is passed in as a function, so the row rules are tested on the fetched
        // list without showing a header or setting features.
        const QVariantList options =
            MenuOptionsViewController::menuOptions([&](const QString &id) { return switches.contains(id); }, userType);
        QStringList names;
        for (const QVariant &option : options)
            names << option.toMap().value("Element").toString();
        QCOMPARE(names, elements);
    }

    // The menu as shown: titles, icons and rows 36 high.
    void menuShowsItsRows()
    {
        // An individual user type together with the three switches gives the longest menu, six
        // rows, so each title and icon is covered in one pass.
        setUserType("IND_TEACHER");
        setFeatures({"MultiLanguageVisibility", "AccountOptionVisibilty", "Mobihelp"});
        HostScreen *host = showHost();
        MenuOptionsViewController *menu = openMenu(host);
        QVERIFY(menu);
        QCOMPARE(rowTitles(menu), (QStringList{"About", "Privacy policy", "Language", "Account", "Help", "Sign out"}));
        for (int row = 0; row < menu->tableViewOptions->count(); ++row) {
            QCOMPARE(menu->tableViewOptions->visualItemRect(menu->tableViewOptions->item(row)).height(), 36);
            QVERIFY(!menu->tableViewOptions->item(row)->icon().isNull());
        }
    }

    // Each selection opens its screen over the top screen and closes the menu.
    void selectionOpensItsSceneAndCloses_data()
    {
        // Row numbers refer to the six-row menu that chooseAndCheck sets up. Row 2 (language) and
        // row 5 (sign out) are left out because they open no scene and have tests of their own.
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("scene");
        QTest::addColumn<QStringList>("given");
        QTest::newRow("about") << 0 << "AboutUsViewController" << QStringList{};
        QTest::newRow("privacy policy") << 1 << "OnlineFeaturesViewController" << QStringList{"type:6"};
        QTest::newRow("account") << 3 << "OnlineFeaturesViewController" << QStringList{"type:5"};
        QTest::newRow("help") << 4 << "InlineWebViewController" << QStringList{"window:1"};
    }

    void selectionOpensItsSceneAndCloses()
    {
        QFETCH(int, row);
        QFETCH(QString, scene);
        QFETCH(QStringList, given);
        chooseAndCheck(row, scene, given, false);
    }

    // From the keyboard: the arrows move over the rows without choosing
    // any, Return chooses the row reached.
    void keyboardChoosesARow_data() { selectionOpensItsSceneAndCloses_data(); }

    // Shares the mouse test's data, so both ways of choosing must give the same scene with the
    // same values.
    void keyboardChoosesARow()
    {
        QFETCH(int, row);
        QFETCH(QString, scene);
        QFETCH(QStringList, given);
        chooseAndCheck(row, scene, given, true);
    }

private:
    // A failed check in here returns from this helper and not from the calling test, so the
    // callers make it their last statement.
    void chooseAndCheck(int row, const QString &scene, const QStringList &given, bool byKeyboard)
    {
        // The individual user type keeps the Account row in the menu. Without it Help would sit at
        // row 3 and the data's row numbers would no longer fit.
        setUserType("IND_USER");
        setFeatures({"MultiLanguageVisibility", "AccountOptionVisibilty", "Mobihelp"});
        reachability.setOnline(false); // the screens handle the network themselves
        HostScreen *host = showHost();
        // The guarded pointer turns null when the menu is destroyed, which is how the test sees
        // that it closed; a plain pointer would be left dangling.
        QPointer<MenuOptionsViewController> menu = openMenu(host);
        QVERIFY(menu);
        if (byKeyboard) {
            QListWidget *table = menu->tableViewOptions;
            // Focus can arrive a little after the menu is shown, so this polls. It also proves
            // that the user can type at once without clicking into the list.
            QTRY_COMPARE(QApplication::focusWidget(), table);
            // End and then Home give a known start at row 0 whatever row was current. For row 3
            // the loop then presses Down three times, going 0, 1, 2, 3.
            QTest::keyClick(table, Qt::Key_End);
            QTest::keyClick(table, Qt::Key_Home);
            for (int i = 0; i < row; ++i)
                QTest::keyClick(table, Qt::Key_Down);
            QVERIFY(menu); // moving chose nothing
            QCOMPARE(table->currentRow(), row);
            // The current row moves with the arrows while the selection stays empty, because a
            // selection would count as a choice.
            QVERIFY(table->selectedItems().isEmpty());
            QTest::keyClick(table, Qt::Key_Return);
        } else {
            clickRow(menu, row);
        }
        // Waits for the menu to be destroyed before the host is examined, so the menu itself is no
        // longer among the presented screens.
        QTRY_VERIFY(!menu);
        if (scene.isEmpty()) {
            QVERIFY(host->presentedViewControllers().isEmpty());
            QVERIFY(FakeScene::made().isEmpty());
        } else {
            QCOMPARE(presentedScenes(host), QStringList{scene});
            QCOMPARE(FakeScene::made().size(), 1);
            QCOMPARE(FakeScene::made().first()->given, given);
        }
        // Being offline must not raise an alert from the menu.
        QCOMPARE(alerts->count(), 0);
    }

private slots:
    // The language row lists the four languages by their own names; a
    // choice is stored, said in the chosen language, and the next start
    // speaks it, while the screens on show keep theirs.
    void languageChosenForTheNextStart_data()
    {
        QTest::addColumn<bool>("byKeyboard");
        QTest::newRow("mouse") << false;
        QTest::newRow("keyboard") << true;
    }

    void languageChosenForTheNextStart()
    {
        QFETCH(bool, byKeyboard);
        // The guard runs on each way out, including the early return of a failed check, so German
        // cannot leak into later tests. It needs a name to live until the end of the function.
        const auto english = qScopeGuard([] {
            store()->setAppSetting(QStringLiteral("AppleLanguage"), QStringLiteral("en"));
            Language::setLanguage(QStringLiteral("en"));
            drain();
        });
        // With just the language switch on, the rows are About, Privacy policy, Language and Sign
        // out, which puts Language at index 2.
        setFeatures({"MultiLanguageVisibility"});
        HostScreen *host = showHost();
        QPointer<MenuOptionsViewController> menu = openMenu(host);
        QVERIFY(menu);
        QListWidget *table = menu->tableViewOptions;
        QCOMPARE(rowTitles(menu).at(2), QStringLiteral("Language"));
        if (byKeyboard) {
            QTRY_COMPARE(QApplication::focusWidget(), table);
            QTest::keyClick(table, Qt::Key_Home);
            QTest::keyClick(table, Qt::Key_Down);
            QTest::keyClick(table, Qt::Key_Down);
            QTest::keyClick(table, Qt::Key_Return);
        } else {
            clickRow(menu, 2);
        }
        // Unlike the scene rows, this one keeps the menu open and refills the same list with
        // languages, so the table pointer taken above stays in use.
        QVERIFY(menu);
        QTRY_COMPARE(rowTitles(menu), (QStringList{"English", "Fran\u00e7ais", "Deutsch", "Espa\u00f1ol"}));
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->height(), 4 * MenuOptionsViewController::RowHeight + 8);
        // The language on show is the current row and the keys start there.
        QCOMPARE(table->currentRow(), 0);
        // Bold type marks the language on show, English at row 0, and must not appear on German at
        // row 2.
        QVERIFY(table->item(0)->font().bold());
        QVERIFY(!table->item(2)->font().bold());
        // A screen reader hears which one is in use: the marked row alone is described so.
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(table);
        QVERIFY(list && list->tableInterface());
        QStringList described;
        for (int row = 0; row < table->count(); ++row)
            described << list->tableInterface()->cellAt(row, 0)->text(QAccessible::Description);
        QCOMPARE(described, (QStringList{"In use", "", "", ""}));
        QCOMPARE(alerts->count(), 0);

        if (byKeyboard) {
            // The current row was just checked to be 0, so two Downs reach row 2, Deutsch, without
            // pressing Home first.
            QTRY_COMPARE(QApplication::focusWidget(), table);
            QTest::keyClick(table, Qt::Key_Down);
            QTest::keyClick(table, Qt::Key_Down);
            QTest::keyClick(table, Qt::Key_Return);
        } else {
            clickRow(menu, 2);
        }
        QTRY_VERIFY(!menu);
        drain();
        QCOMPARE(alerts->count(), 1);
        // The message is already in German although the session is still English, so the person
        // who chose the language can read it.
        QCOMPARE(alerts->last().message,
                 QStringLiteral("Die Sprache wechselt zu Deutsch, wenn das Programm das n\u00e4chste Mal startet."));
        QCOMPARE(alerts->last().defaultButton, QStringLiteral("OK"));
        QCOMPARE(store()->appSetting(QStringLiteral("AppleLanguage")).toString(), QStringLiteral("de"));
        // This session keeps its language.
        QCOMPARE(CustomLocalizedString("ID_OPTION_CHANGE_LANGUAGE"), QStringLiteral("Language"));
        // The stored choice and the session's language now differ on purpose: the choice is German
        // while the texts still come out in English.
        QCOMPARE(MenuOptionsViewController::chosenLanguage(), QStringLiteral("de"));

        // The next start reads the settings file and speaks German.
        store()->setAppSetting(QStringLiteral("AppleLanguage"), QVariant());
        store()->createSettingsPlistFile();
        Language::initializeLocalization();
        QCOMPARE(Language::selectedLanguage(), QStringLiteral("de"));
        QCOMPARE(CustomLocalizedString("ID_OPTION_CHANGE_LANGUAGE"), QStringLiteral("Sprache"));
        // A fresh host and menu are built after the language was loaded, so their titles come from
        // the German texts.
        menu = openMenu(showHost());
        QVERIFY(menu);
        QCOMPARE(rowTitles(menu).at(2), QStringLiteral("Sprache"));
    }

    // Choosing the language already chosen changes nothing and says nothing;
    // going back to the one on show stores it without a word.
    void languageChosenAgain()
    {
        // Restoring the setting is enough here, because choosing a language does not change the
        // one the session speaks.
        const auto english = qScopeGuard([] {
            store()->setAppSetting(QStringLiteral("AppleLanguage"), QStringLiteral("en"));
            drain();
        });
        // "en" is already the choice and "xx" is not one of the listed languages; neither may
        // alert or alter the stored value.
        MenuOptionsViewController::chooseLanguage(QStringLiteral("en"));
        MenuOptionsViewController::chooseLanguage(QStringLiteral("xx"));
        drain();
        QCOMPARE(alerts->count(), 0);
        QCOMPARE(store()->appSetting(QStringLiteral("AppleLanguage")).toString(), QStringLiteral("en"));
        MenuOptionsViewController::chooseLanguage(QStringLiteral("fr"));
        drain();
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(alerts->last().message, QStringLiteral("La langue passera au fran\u00e7ais au prochain d\u00e9marrage du programme."));
        // Going back to the session's language is stored, but the alert count stays at the 1 left
        // by French, since the next start will bring no change.
        MenuOptionsViewController::chooseLanguage(QStringLiteral("en"));
        drain();
        QCOMPARE(alerts->count(), 1);
        QCOMPARE(store()->appSetting(QStringLiteral("AppleLanguage")).toString(), QStringLiteral("en"));
    }

    // No optional rows are switched on here, so Logout follows the two fixed rows at index 2.
    void logoutSignsOutWithoutAsking()
    {
        // The settings key for the token is itself looked up as a localized string, so the test
        // must fetch it the same way and not spell it out.
        const QString tokenKey = CustomLocalizedString("ID_TOKEN");
        store()->setAppSetting(tokenKey, "a-token");
        store()->setIsUserLoggedIn(true);
        HostScreen *host = showHost();
        QPointer<MenuOptionsViewController> menu = openMenu(host);
        QVERIFY(menu);
        clickRow(menu, 2);
        drain();
        QTRY_VERIFY(!menu);
        QVERIFY(!store()->isUserLoggedIn());
        QCOMPARE(alerts->count(), 0);
    }
};

TAVRIX_TEST(MenuTest)
#include "MenuTest.moc"
