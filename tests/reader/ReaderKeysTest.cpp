// The reader window with the keyboard alone, real keys on a real display
// with the demo book: the book opens with the keyboard's focus, Shift with
// the arrows or End selects and brings the selection bar, whose buttons Tab
// reaches before the pager; Ctrl+A selects the page only; Escape closes the
// topmost part and then the book, as Ctrl+W does; ↓ and ↑ read the page.
#include "../webscreens/WebScreensFixture.h"
#include "DemoBook.h"
#include "LocalizedKey.h"
#include "TestFiles.h"
#include "TestMain.h"

#include "app/TavrixManager.h"
#include "reader/ReaderPage.h"
#include "reader/ReaderViewController.h"
#include "shelf/BookshelfManager.h"
#include "ui/PresentationAnimator.h"
#include "util/Resources.h"
#include "zip/ZipArchive.h"

#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QWebEngineView>

using namespace webtest;

class ReaderKeysTest : public QObject
{
    Q_OBJECT

    Fixture f;
    QPointer<DialogHostScreen> host;
    QPointer<ReaderViewController> reader;

    TavrixManager *store() const { return TavrixManager::singletonInstance(); }
    QString data() const { return store()->dataDownloadPath(); }
    QWebEnginePage *page() const { return reader->webViewReader->page(); }
    webtest::ScriptAnswer js(const QString &script) { return evaluate(page(), script); }
    bool closed() const { return !reader || reader->isClosed(); }

    bool openReader()
    {
        host = f.showHost();
        if (!QTest::qWaitForWindowExposed(host))
            return false;
        // The screen beneath keeps the keyboard in a field of its own, as the
        // library's search field does.
        auto *field = new QLineEdit(host);
        field->show();
        field->setFocus();
        if (!activate())
            return false;
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        auto *launch = dynamic_cast<ReaderLaunchScreen *>(controller);
        if (!reader || !launch)
            return false;
        const QUrl url = demoBookLaunchURL(data());
        launch->setOrillaLaunchURL(url);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        return (!loaded.isEmpty() || loaded.wait(kEngineWaitMs)) &&
               QTest::qWaitFor([this] { return reader && js(QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready"); },
                               kEngineWaitMs) &&
               activate();
    }

    // The window has the keyboard. Without a window manager nothing gives it
    // back when the web view's surface makes the window anew.
    bool activate()
    {
        host->window()->activateWindow();
        return QTest::qWaitForWindowActive(host->window());
    }

    // A key as the user types it: to whatever has the keyboard's focus.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *to = QApplication::focusWidget();
        if (!to)
            return false;
        QTest::keyClick(to, key, modifiers);
        return true;
    }

    QString selected() { return js(QStringLiteral("window.getSelection().toString()")).toString(); }
    QString saidSoFar() { return announced().join(u'|'); }
    bool barShown() { return !js(QStringLiteral("document.getElementById('selection-bar').hidden")).toBool(); }
    QString focusedCommand()
    {
        return js(QStringLiteral("document.activeElement ? (document.activeElement.getAttribute('data-command') || "
                                 "document.activeElement.tagName) : ''"))
            .toString();
    }
    int pageShown() { return js(QStringLiteral("orillaTest.state().page")).toInt(); }
    // What the page said through the reader window, oldest first.
    QStringList announced()
    {
        return js(QStringLiteral("orillaTest.sent.filter(function (s) { return s.action === 'announce'; })"
                                 ".map(function (s) { return s.text; }).join('|')"))
            .toString()
            .split(u'|', Qt::SkipEmptyParts);
    }

    bool waitFor(const std::function<bool()> &reached) { return QTest::qWaitFor(reached, kEngineWaitMs); }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        f.start();
        const QString laidOut = layOutDemoBook();
        QVERIFY2(laidOut.isEmpty(), qPrintable(laidOut));
        store()->setReaderDataSync({{}, [](std::function<void(bool)> completion) { completion(true); }});
    }

    void init()
    {
        f.reset();
        BookshelfManager::singletonInstance()->setLaunchBookID(QStringLiteral("101"));
        if (QLatin1String(QTest::currentTestFunction()) != QLatin1String("theDeskShowsUntilThePage"))
            QVERIFY(openReader());
    }

    // From the end of the presentation until the book shows, the display
    // never shows the reader black or blank white: the desk colour until the
    // page has painted, then the page.
    void theDeskShowsUntilThePage()
    {
        host = f.showHost();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        auto *controller = f.board.instantiateControllerWithIdentifier(QStringLiteral("ReaderViewController"));
        reader = qobject_cast<ReaderViewController *>(controller);
        QVERIFY(reader);
        const QUrl url = demoBookLaunchURL(data());
        dynamic_cast<ReaderLaunchScreen *>(controller)->setOrillaLaunchURL(url);
        QSignalSpy loaded(page(), &QWebEnginePage::loadFinished);
        host->presentViewController(reader, std::make_shared<MyCustomAnimator>());
        f.settle(MyCustomAnimator::PresentationMs + 50);
        QCOMPARE(page()->backgroundColor(), QColor(0xe7e1d4));
        QWidget *window = host->window();
        QScreen *screen = window->screen();
        QStringList wrong;
        int samples = 0;
        const auto sample = [&] {
            // Beside the middle: the spinner turns in the middle itself.
            const QPoint at = reader->mapTo(window, QPoint(reader->width() / 4, reader->height() / 2));
            const QImage shot = screen->grabWindow(window->winId(), at.x(), at.y(), 1, 1).toImage();
            const QColor seen = shot.pixelColor(0, 0);
            ++samples;
            if (std::max({seen.red(), seen.green(), seen.blue()}) < 48 || std::min({seen.red(), seen.green(), seen.blue()}) == 255)
                wrong << seen.name();
        };
        QVERIFY(QTest::qWaitFor(
            [&] {
                sample();
                return !loaded.isEmpty() && js(QStringLiteral("orillaTest.state().state")).toString() == QLatin1String("ready");
            },
            kEngineWaitMs));
        // The page is painted once it is ready: a few more looks.
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(20);
            sample();
        }
        QVERIFY(reader->webViewReader->isVisible());
        QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1 of %2 looks: %3").arg(wrong.size()).arg(samples).arg(wrong.join(u' '))));
    }

    // No click and no Tab first: the arrows and Page Up/Down turn pages at once.
    void theBookOpensWithTheKeyboard()
    {
        QVERIFY(waitFor([this] { return reader->webViewReader->hasFocus(); }));
        QCOMPARE(pageShown(), 1);
        QVERIFY(press(Qt::Key_Right));
        QVERIFY(waitFor([this] { return pageShown() == 2; }));
        QVERIFY(press(Qt::Key_PageDown));
        QVERIFY(waitFor([this] { return pageShown() == 3; }));
        QVERIFY(press(Qt::Key_PageUp));
        QVERIFY(waitFor([this] { return pageShown() == 2; }));
        QVERIFY(press(Qt::Key_Left));
        QVERIFY(waitFor([this] { return pageShown() == 1; }));
        // Shift with an arrow selects; it turns no page.
        QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return !selected().isEmpty(); }));
        QCOMPARE(pageShown(), 1);
    }

    // ↓ and ↑ take the focus from text to text of the page in reading order,
    // each named by its text, and stop at the page's ends; Page Down while
    // reading goes on at the new page's title, which carries the page's
    // number; Tab leaves the text and Shift+Tab comes back to the text read
    // last. Away from the text (on a button) the arrows move no reading.
    void theArrowKeysReadThePage()
    {
        const auto focusedName = [this] {
            return js(QStringLiteral("document.activeElement ? (document.activeElement.getAttribute('aria-label') || '') : ''")).toString();
        };
        const auto pressAndName = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
            const QString before = focusedName();
            press(key, modifiers);
            waitFor([&] { return focusedName() != before; });
            return focusedName();
        };
        QVERIFY(waitFor([this] { return reader->webViewReader->hasFocus(); }));
        QCOMPARE(pressAndName(Qt::Key_Down), QStringLiteral("The Tide Pool"));
        QCOMPARE(js(QStringLiteral("document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent")).toString(),
                 QStringLiteral("Page 1 of 5"));
        QCOMPARE(pressAndName(Qt::Key_Down), QStringLiteral("Rocks and a pool of sea water at low tide. A rock pool at low tide."));
        QVERIFY(pressAndName(Qt::Key_Down).startsWith(QLatin1String("Twice a day the sea pulls back")));
        const QString last = pressAndName(Qt::Key_Down);
        QVERIFY2(last.startsWith(QLatin1String("In this book you will meet")), qPrintable(last));
        // The page's end: ↓ stays.
        press(Qt::Key_Down);
        QTest::qWait(100);
        QCOMPARE(focusedName(), last);
        QVERIFY(pressAndName(Qt::Key_Up).startsWith(QLatin1String("Twice a day")));

        // Tab goes on to the pager; Shift+Tab comes back to the text read last.
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("next"); }));
        QVERIFY(pressAndName(Qt::Key_Tab, Qt::ShiftModifier).startsWith(QLatin1String("Twice a day")));

        QCOMPARE(pressAndName(Qt::Key_PageDown), QStringLiteral("Why the Sea Goes Out"));
        QCOMPARE(pageShown(), 2);
        QCOMPARE(js(QStringLiteral("document.getElementById(document.activeElement.getAttribute('aria-describedby')).textContent")).toString(),
                 QStringLiteral("Page 2 of 5"));
        QVERIFY(pressAndName(Qt::Key_Down).startsWith(QLatin1String("The Moon pulls on the Earth")));

        // On a button the arrows read nothing (← still turns the page).
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([&] { return !focusedCommand().isEmpty() && focusedName().isEmpty(); }));
        const QString control = focusedCommand();
        press(Qt::Key_Down);
        QTest::qWait(100);
        QCOMPARE(focusedCommand(), control);
    }

    // Shift+Right, then Shift+End, select the page's text from its start; the
    // bar appears; Tab reaches its buttons before the pager; Return on
    // Highlight keeps the highlight of what was selected.
    void shiftKeysSelectAndTabReachesTheBar()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return selected() == QLatin1String("Twice"); }));
        QVERIFY(waitFor([this] { return barShown(); }));
        QVERIFY(press(Qt::Key_End, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return selected().size() > 20; }));
        const QString line = selected();
        QVERIFY2(line.startsWith(QLatin1String("Twice a day the sea")), qPrintable(line));
        QVERIFY(barShown());

        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("highlight"); }));
        QVERIFY(barShown());
        QStringList order{focusedCommand()};
        for (int i = 0; i < 3; ++i) {
            const QString before = focusedCommand();
            QVERIFY(press(Qt::Key_Tab));
            QVERIFY(waitFor([&] { return focusedCommand() != before; }));
            order << focusedCommand();
        }
        // Page 1: Previous is disabled, so Next follows the bar.
        QCOMPARE(order, (QStringList{"highlight", "note", "speakSelection", "next"}));
        QVERIFY(press(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(press(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(press(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("highlight"); }));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(waitFor([this] { return js(QStringLiteral("orillaTest.state().annotations")).toInt() == 1; }));
        const QVariantMap saved =
            js(QStringLiteral("JSON.parse(orillaTest.sent.filter(function (s) { return s.action === 'saveDataInProductsInfoTable'; })[0].text)"))
                .toMap();
        QCOMPARE(saved.value("text").toString(), line);
        QCOMPARE(saved.value("start").toInt(), 0);
        QCOMPARE(saved.value("type_id").toInt(), 1);
        // The focus stays on the bar's button: the page says what it did.
        QVERIFY2(waitFor([this] { return announced().endsWith(QStringLiteral("Highlighted")); }), qPrintable(saidSoFar()));
    }

    // What Shift with the arrows selected is said once the keys rest (the
    // engine tells a screen reader nothing of a selection in the page's
    // text); taken all away again, what was selected is said unselected.
    void theSelectionIsSaid()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY2(waitFor([this] { return announced().endsWith(QStringLiteral("Twice selected")); }), qPrintable(saidSoFar()));
        QVERIFY(press(Qt::Key_End, Qt::ShiftModifier));
        QVERIFY2(waitFor([this] { return announced().endsWith(selected().simplified() + QStringLiteral(" selected")) && selected().size() > 20; }),
                 qPrintable(saidSoFar()));
        QVERIFY(press(Qt::Key_Home, Qt::ShiftModifier));
        // A slow machine may say a part first; the last words say what went.
        static const QRegularExpression unselected(QStringLiteral("Twice a day the sea[^|]* unselected$"));
        QVERIFY2(waitFor([this] { return unselected.match(saidSoFar()).hasMatch(); }), qPrintable(saidSoFar()));
        QVERIFY(selected().isEmpty());
    }

    // Select all takes the page's content, not the toolbar or the pager.
    void ctrlASelectsThePageOnly()
    {
        QVERIFY(press(Qt::Key_A, Qt::ControlModifier));
        QVERIFY(waitFor([this] { return selected().contains(QLatin1String("Twice a day the sea pulls back")); }));
        const QString text = selected();
        QVERIFY2(!text.contains(QLatin1String("Close")) && !text.contains(QLatin1String("Page 1 of")) &&
                     !text.contains(QLatin1String("Read aloud")),
                 qPrintable(text));
        QVERIFY(js(QStringLiteral("var r = window.getSelection().getRangeAt(0);"
                                  "document.getElementById('page').contains(r.commonAncestorContainer)"))
                    .toBool());
    }

    // Escape closes the selection, then a panel, then the book; Ctrl+W
    // closes the book at once, as its Close button does.
    void escapeClosesTheTopmostThenTheBook()
    {
        QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return barShown(); }));
        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(waitFor([this] { return !barShown() && selected().isEmpty(); }));
        QVERIFY(js(QStringLiteral("orillaTest.command('notes')")).toBool());
        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.getElementById('notes').hidden")).toBool(); }));
        QVERIFY(!closed());
        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(waitFor([this] { return closed(); }));
    }

    // Escape inside the contents closes it and gives the keyboard back to its
    // tool (the focus is never left on a control that went away); the next
    // Tab goes on from the tool.
    void escapeInThePanelGoesBackToItsTool()
    {
        QVERIFY(js(QStringLiteral("orillaTest.command('contents')")).toBool());
        js(QStringLiteral("document.querySelector('#contents-list a').focus(); 1"));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.activeElement.getAttribute('role')")).toString() == QLatin1String("link"); }));
        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("contents"); }));
        QCOMPARE(js(QStringLiteral("document.activeElement.getAttribute('aria-expanded')")).toString(), QStringLiteral("false"));
        // The panel fades at once and leaves the page with the next key.
        QVERIFY(js(QStringLiteral("document.getElementById('contents').classList.contains('leaving')")).toBool());
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.getElementById('contents').hidden")).toBool(); }));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("notes"); }));
        QVERIFY(!closed());
    }

    // A chapter chosen in the contents shows its page and puts the keyboard
    // on its heading, where the reading goes on.
    void aChapterFromTheContentsLandsOnItsHeading()
    {
        QVERIFY(js(QStringLiteral("orillaTest.command('contents')")).toBool());
        js(QStringLiteral("document.querySelectorAll('#contents-list a')[2].focus(); 1"));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.activeElement.textContent")).toString() == QLatin1String("Who Lives Here?"); }));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(waitFor([this] { return pageShown() == 3; }));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.activeElement.tagName")).toString() == QLatin1String("H2"); }));
        QCOMPARE(js(QStringLiteral("document.activeElement.getAttribute('aria-label')")).toString(), QStringLiteral("Who Lives Here?"));
        QVERIFY(press(Qt::Key_Down));
        QVERIFY(waitFor([this] {
            return js(QStringLiteral("document.activeElement.getAttribute('aria-label')")).toString().startsWith(QLatin1String("A small red shore crab"));
        }));
    }

    // Tab goes round: from the page's last control to its first and back
    // with Shift+Tab, and round the note editor while it is open; the
    // keyboard never leaves the page for a stop nothing announces.
    void tabGoesRound()
    {
        js(QStringLiteral("document.querySelector('[data-command=\"next\"]').focus(); 1"));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("next"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("close"); }));
        QVERIFY(press(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("next"); }));

        QCOMPARE(js(QStringLiteral("orillaTest.select(1, 0, 5)")).toString(), QStringLiteral("Twice"));
        js(QStringLiteral("orillaTest.command('note'); 1"));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("TEXTAREA"); }));
        QVERIFY(press(Qt::Key_Tab, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.activeElement.type")).toString() == QLatin1String("submit"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("TEXTAREA"); }));
    }

    // → on the last page while reading: the page stays and the focus goes
    // to its last text (from there, to its title); the page's word that it
    // is the last page is said once, through the reader window, and
    // describes no place the focus lands on (it would be spoken twice).
    void rightOnTheLastPageSaysSo()
    {
        const auto focusedSays = [this] {
            return js(QStringLiteral("var e = document.activeElement; (e.getAttribute('aria-label') || '') + ' | ' +"
                                     "(e.getAttribute('aria-describedby') || '').split(' ').filter(Boolean).map(function (id) {"
                                     "  return document.getElementById(id).textContent; }).join(' ')"))
                .toString();
        };
        QCOMPARE(js(QStringLiteral("orillaTest.goToPage(5)")).toInt(), 5);
        QVERIFY(press(Qt::Key_Down));
        QVERIFY(waitFor([&] { return focusedSays().startsWith(QLatin1String("Your Turn |")); }));
        js(QStringLiteral("orillaTest.clear(); 1"));
        QVERIFY(press(Qt::Key_Right));
        QVERIFY2(waitFor([&] { return focusedSays().startsWith(QLatin1String("Well done for reading to the end")); }), qPrintable(focusedSays()));
        QVERIFY2(focusedSays().endsWith(QLatin1String(" | ")), qPrintable(focusedSays()));
        QCOMPARE(announced(), QStringList{QStringLiteral("This is the last page.")});
        QCOMPARE(pageShown(), 5);
        QVERIFY(press(Qt::Key_PageDown));
        QVERIFY2(waitFor([&] { return focusedSays() == QLatin1String("Your Turn | Page 5 of 5"); }), qPrintable(focusedSays()));
        QCOMPARE(announced(), (QStringList{QStringLiteral("This is the last page."), QStringLiteral("This is the last page.")}));
        QCOMPARE(pageShown(), 5);
    }

    // Delete on a note's entry in the notes: the keyboard goes on to the next
    // entry, else the one before, else the list's word that no note is left,
    // each named for a screen reader; never to nowhere.
    void deletingANoteMovesTheFocusToAnEntryLeft()
    {
        int at = 0;
        for (const char *note : {"First", "Second", "Third"}) {
            QVERIFY(!js(QStringLiteral("orillaTest.select(1, %1, %2)").arg(at * 6).arg(at * 6 + 4)).toString().isEmpty());
            QVERIFY(waitFor([this] { return barShown(); }));
            js(QStringLiteral("orillaTest.command('note'); document.getElementById('note-text').value = '%1';"
                              "document.getElementById('note-editor').requestSubmit(); 1")
                   .arg(QLatin1String(note)));
            ++at;
            QVERIFY(waitFor([&] { return js(QStringLiteral("document.querySelectorAll('#notes-list li').length")).toInt() == at; }));
        }
        QVERIFY(js(QStringLiteral("orillaTest.command('notes')")).toBool());
        const auto entries = [this] {
            return js(QStringLiteral("Array.prototype.filter.call(document.querySelectorAll('#notes-list li'), function (li) {"
                                     "  return !li.classList.contains('leaving') && !li.hidden; })"
                                     ".map(function (li) { return li.querySelector('[role=link]').getAttribute('aria-label'); }).join('|')"))
                .toString()
                .split(u'|', Qt::SkipEmptyParts);
        };
        const auto focusedName = [this] {
            return js(QStringLiteral("document.activeElement ? (document.activeElement.getAttribute('aria-label') || '') : ''")).toString();
        };
        const QStringList before = entries();
        QCOMPARE(before.size(), 3);
        // (the entry whose Delete is pressed, the entry the focus goes on to)
        const struct
        {
            int deleted;
            QString landsOn;
        } steps[] = {{1, before.at(2)}, {1, before.at(0)}, {0, QStringLiteral("No notes yet.")}};
        for (const auto &step : steps) {
            const QString remove = QStringLiteral("Delete note: ") + entries().at(step.deleted).section(u',', 0, 0).mid(6);
            js(QStringLiteral("document.querySelectorAll('#notes-list li:not(.leaving):not([hidden]) button')[%1].focus(); 1").arg(step.deleted));
            QVERIFY2(waitFor([&] { return focusedName() == remove; }), qPrintable(focusedName()));
            QVERIFY(press(Qt::Key_Return));
            QVERIFY2(waitFor([&] { return focusedName() == step.landsOn; }), qPrintable(focusedName() + QStringLiteral(" after ") + remove));
            QVERIFY(js(QStringLiteral("document.activeElement.getClientRects().length > 0 && !document.activeElement.closest('[hidden], .leaving')"))
                        .toBool());
        }
        QVERIFY(entries().isEmpty());
    }

    // Delete on a recording's entry: the reader window keeps one recording
    // of a page, so the keyboard goes on to the list's word that none is
    // left, and stays there when the window's answer renders the list anew;
    // "Recording deleted." is said once. A recording kept again while that
    // word has the keyboard, or one whose delete failed, takes it on to the
    // entry's player.
    void deletingARecordingLeavesTheFocusOnTheList()
    {
        // The reader window keeps recordings of the signed-in user alone.
        const QString userKey = settingKey("ID_USERDETAIL_USER_NAME");
        const QVariant user = store()->appSetting(userKey);
        const auto restoreUser = qScopeGuard([&] { store()->setAppSetting(userKey, user); });
        store()->setAppSetting(userKey, QStringLiteral("ann"));
        const QString folder = store()->setDirectoryPathForUserDataForProduct(QStringLiteral("101"));
        QVERIFY(!folder.isEmpty());
        const QString pageId = js(QStringLiteral("orillaTest.state().pageId")).toString();
        QVERIFY(!pageId.isEmpty());
        // As the page's Record and Stop leave it: the file, then the window
        // told to keep it.
        const auto keepRecording = [&] {
            if (!writeFile(folder + QStringLiteral("/") + pageId + QStringLiteral(".wav"), QByteArray("RIFF")))
                return false;
            js(QStringLiteral("orillaTest.send('stopRecording', {pageTitle: '%1', resourceType: '1', save: true, objectID: '%1',"
                              "  actionType: 'ADD', responseFunction: 'orillaRecordingStopped'}); 1")
                   .arg(pageId));
            return true;
        };
        const auto shown = [this] {
            return js(QStringLiteral("document.querySelectorAll('#recordings-list li:not(.leaving):not([hidden])').length")).toInt();
        };
        const auto focusedName = [this] {
            return js(QStringLiteral("document.activeElement ? (document.activeElement.getAttribute('aria-label') || "
                                     "document.activeElement.textContent) : ''"))
                .toString();
        };
        const auto focusShows = [this] {
            return js(QStringLiteral("document.activeElement.getClientRects().length > 0 && !document.activeElement.closest('[hidden], .leaving')"))
                .toBool();
        };
        const auto deletedSaid = [this] { return announced().filter(QStringLiteral("Recording deleted.")).size(); };

        QVERIFY(keepRecording());
        QVERIFY(waitFor([&] { return shown() == 1; }));
        QVERIFY(js(QStringLiteral("orillaTest.command('notes')")).toBool());
        js(QStringLiteral("orillaTest.clear(); document.querySelector('#recordings-list button').focus(); 1"));
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("Delete"); }), qPrintable(focusedName()));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("No recordings of this page."); }), qPrintable(focusedName()));
        QVERIFY(focusShows());
        // The window's answer, and the list it sends after it.
        QVERIFY(waitFor([&] { return deletedSaid() == 1 && js(QStringLiteral("orillaTest.state().recordings")).toInt() == 0 && shown() == 0; }));
        QCOMPARE(focusedName(), QStringLiteral("No recordings of this page."));
        QVERIFY(focusShows());
        QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/") + pageId + QStringLiteral(".wav")));

        QVERIFY(keepRecording());
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("Recording 1"); }), qPrintable(focusedName()));
        QVERIFY(focusShows());
        QCOMPARE(shown(), 1);
        QCOMPARE(deletedSaid(), 1);

        // A delete the window refuses (the file went behind its back): the
        // entry comes back with the list, and the keyboard with it.
        QVERIFY(QFile::remove(folder + QStringLiteral("/") + pageId + QStringLiteral(".wav")));
        js(QStringLiteral("document.querySelector('#recordings-list li:not(.leaving) button').focus(); 1"));
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("Delete"); }), qPrintable(focusedName()));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("No recordings of this page."); }), qPrintable(focusedName()));
        QVERIFY(waitFor([&] { return announced().contains(QStringLiteral("The recording did not work.")); }));
        QVERIFY2(waitFor([&] { return focusedName() == QLatin1String("Recording 1"); }), qPrintable(focusedName()));
        QVERIFY(focusShows());
        QCOMPARE(shown(), 1);
        QCOMPARE(deletedSaid(), 1);
    }

    void ctrlWClosesTheBook()
    {
        QVERIFY(press(Qt::Key_W, Qt::ControlModifier));
        QVERIFY(waitFor([this] { return closed(); }));
    }

    // After an Escape the next Shift+Right goes on from where the selection
    // ended.
    void theNextSelectionStartsWhereTheLastEnded()
    {
        for (int i = 0; i < 6; ++i)
            QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return selected() == QLatin1String("Twice "); }));
        QVERIFY(press(Qt::Key_Escape));
        QVERIFY(waitFor([this] { return selected().isEmpty(); }));
        for (int i = 0; i < 3; ++i)
            QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY2(waitFor([this] { return selected() == QLatin1String("a d"); }), qPrintable(selected()));
        QVERIFY(barShown());
    }

    // A note written and saved with the keys leaves the keyboard on the
    // page: the first Tab after it reaches a control that shows.
    void theFirstTabAfterASavedNoteReachesAControl()
    {
        for (int i = 0; i < 5; ++i)
            QVERIFY(press(Qt::Key_Right, Qt::ShiftModifier));
        QVERIFY(waitFor([this] { return barShown() && selected() == QLatin1String("Twice"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("highlight"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("note"); }));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("TEXTAREA"); }));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Ask"));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.getElementById('note-text').value")).toString() == QLatin1String("Ask"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return focusedCommand() == QLatin1String("cancelNote"); }));
        QVERIFY(press(Qt::Key_Tab));
        QVERIFY(waitFor([this] { return js(QStringLiteral("document.activeElement.type")).toString() == QLatin1String("submit"); }));
        QVERIFY(press(Qt::Key_Return));
        QVERIFY(waitFor([this] {
            return js(QStringLiteral("orillaTest.sent.some(function (s) {"
                                     "  return s.action === 'saveDataInProductsInfoTable' && JSON.parse(s.text).note === 'Ask'; })"))
                       .toBool()
                && js(QStringLiteral("document.getElementById('note-editor').classList.contains('leaving')")).toBool();
        }));
        // The keyboard is back on the text read last, and its ring shows.
        QVERIFY2(waitFor([this] { return js(QStringLiteral("document.activeElement.matches('.reading-stop:focus-visible')")).toBool(); }),
                 qPrintable(focusedCommand()));
        // "Note saved." is said once, through the reader window alone: the
        // text the keyboard lands on is not described by it too.
        QCOMPARE(announced().filter(QStringLiteral("Note saved.")).size(), 1);
        QVERIFY(!js(QStringLiteral("(document.activeElement.getAttribute('aria-describedby') || '').split(' ').indexOf('status') >= 0")).toBool());

        QVERIFY(press(Qt::Key_Tab));
        // Something of the page takes the focus, and it shows.
        const auto onAControl = [this] {
            return reader->webViewReader->hasFocus()
                && js(QStringLiteral("var e = document.activeElement;"
                                     "!!e && e !== document.body && e.getClientRects().length > 0 && !e.closest('[hidden]')"))
                       .toBool();
        };
        QVERIFY2(waitFor(onAControl), qPrintable(focusedCommand()));
        // The arrows still turn the pages from there.
        QVERIFY(press(Qt::Key_Right));
        QVERIFY(waitFor([this] { return pageShown() == 2; }));
    }
};

TAVRIX_XVFB_TEST(ReaderKeysTest)
#include "ReaderKeysTest.moc"
