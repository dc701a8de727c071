#pragma once

#include <QColor>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/Workspace.h"

#include <functional>
#include <limits>

class QFont;
class QMetaObject;
class QPushButton;
class QWidget;
class ViewController;
class DZProgressView;

// The shared helper class. Non-screen helpers (connectivity, links, user
// types, versions, the launch folder) are implemented in app/Utility.cpp;
// loader overlays, the controller stack and view helpers, which touch
// widgets, in ui/UtilityScreens.cpp. All are class operations.
class Utility
{
public:
    enum UserType : quint64 {
        LEARNER = 0,
        IND_LEARNER,
        TEACHER,
        IND_TEACHER,
        SCHOOL_ADMIN,
        IND_USER,
        ECOM_USER,
        DISTRICT_ADMIN,
        PUBLISHER,
        SUP_ADMIN,
        VORLAN_SUPER_ADMIN,
        SUP_PUBLISHER,
        REPORT_VIEWER,
        CUSTOMER_CARE,
        CONTENT_AUTHOR,
        UNKNOWN,
    };
    static constexpr quint64 NSNotFound = quint64(std::numeric_limits<qint64>::max());
    // UserType() when the stored type matches no role: -32768 as unsigned.
    static constexpr quint64 UserTypeNoMatch = quint64(qint64(-32768));

    static Utility *singletonInstance();

    // ---- connectivity, links and user types ----
    static bool checkInternetConnectivity();
    static bool containSubString(const QString &subString, const QString &stringToSearch);
    static bool hasPrefix(const QString &prefix, const QString &stringToSearch);
    // Offline: the network-error alert. Online: an http(s) address goes to
    // the default browser; a local path opens only inside the data folder;
    // anything else is refused (and logged). `done`, when given, hears on
    // the main thread what became of it (a refusal is not opened); it is
    // not called offline, where the network-error alert is the answer.
    // Without `done` a failure is shown (showOpenFailure).
    static void openSafariControllerWithURL(const QString &urlOrPath, Workspace::Completion done = {});
    // Tells the user why the desktop opened nothing: no browser, no program
    // for the file, or a kind of item this program does not hand on.
    // Nothing for an item that opened. Any thread.
    static void showOpenFailure(Workspace::Outcome outcome);
    static qint64 versionNumberFromString(const QString &version);
    static quint64 UserType();
    static bool isUserTypeTeacher();
    static bool isUserTypeStudent();

    // ---- launch folder, web cache and small tests ----
    // <data folder>/content/.launchedProduct, created empty; null on failure.
    static QString createTempHiddenDir();
    static void removeTempHiddenDir();
    static void removeAllFilesFromDirectoryAtPath(const QString &path);
    static bool isHostedPath(const QString &pathOrUrl);
    static void removeCacheDataFromWebView();
    static void clearWebviewCacheWithCookies(bool alsoCookies);
    static bool isUserNameAsValidEmailAddresss(const QString &userName);
    static QVariantList removeSpecificID(const QString &identifier, const QVariantList &filterList);

    // ---- loader overlays ----
    // Start, update and stop may be called from any thread: their work is
    // queued on the main queue in call order. A view holds at most one
    // loader started here; a second start changes the text of the first.
    static void startDZLoaderInView(QWidget *view, const QString &message = QString(), const QString &progress = QString());
    static void updateMessagesInDZLoaderInView(QWidget *view, const QString &message, const QString &progress);
    // Removes every loader under the view, then runs the sync finish check.
    static void stopDZLoaderInView(QWidget *view);
    // The loaders under the view, depth first, back to front (not inside
    // other loaders). Main thread.
    static QList<DZProgressView *> allDZLoadersForView(QWidget *view);
    static void updateLayerViewOfLoadersInView(QWidget *view);
    // What every loader stop runs last on the main thread (the library
    // sync's finish check); nothing until set.
    static void setSyncFinishCheck(std::function<void()> check);

    // ---- controller stack (main thread) ----
    // The stack is AppDelegate::mainNavigationController(). A screen
    // registers itself from viewDidLoad() and leaves through
    // dismissViewController(); classes are matched by name (Q_OBJECT) and
    // include subclasses.
    static void presentViewController(ViewController *controller);
    static void dismissViewController(ViewController *controller);
    static bool dismissTopmostViewController();
    static bool dismissToViewControllerOfClassType(const QString &className);
    static void dismissToRootViewController();
    // Also safe from a background queue, where it reads the stack as it was
    // after its last change (compare the result, do not use it there).
    static ViewController *getViewControllerInNavigationControllerWithClassType(const QMetaObject &classType);

    // ---- view and text-layout helpers (main thread) ----
    static void setButtonTitleTextColor(const QColor &color, QPushButton *button, const QFont &font);
    // The wrapped text's height plus 2, or the constraint's height when the
    // text is taller; a null text gives 2.
    static double heightOfText(const QString &text, const QFont &font, const QSizeF &constraintSize);
    // sizeConstraintFor 1: the height is fixed (one line of any width);
    // 2: the width is fixed (wrapped lines). A null text gives (0, 0).
    static QSizeF returnLabelSizeForText(const QString &text, const QFont &font, qint64 sizeConstraintFor, qint64 constraintValue);
    static void makeViewBoundsCircular(QWidget *view);
    // A line one point high across the view (following its width): at its
    // top edge, or one point above its bottom edge. Each call adds one.
    static void addBottomBorderOnView(QWidget *view, const QColor &color);
    static void addTopBorderOnView(QWidget *view, const QColor &color);
    // Turns the view clockwise, `rotations` turns per second, for `duration`
    // seconds, or without end when `repeat` is not 0.
    static void runSpinAnimationOnView(QWidget *view, double duration, double rotations, float repeat);
    static void removeAnimationOnView(QWidget *view);
    static QWidget *parentViewForSubview(QWidget *subView, const QMetaObject &classType);
    static QWidget *viewWithAccessibilityIndex(qint64 index, QWidget *parentView);
};
