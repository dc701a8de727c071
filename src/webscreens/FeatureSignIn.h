#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The pure rules of the web feature screen: which address each feature
// signs in at and what form it posts, apart from any widget.
namespace FeatureSignIn {

enum FeatureType : quint64 {
    Miscellaneous = 0, // a web page the caller names
    Homework = 1,
    Assessment = 2,
    Administration = 4,
    Account = 5,
    PrivacyPolicy = 6,
};

// The login type of the single sign-on that posts to the configuration
// endpoint's user-login page.
constexpr qint64 HarwickLoginType = 5;

// What the addresses and bodies are built from.
struct Values
{
    QString formUserName;     // the stored user name (settings)
    QString password;
    QString language;
    QString signedInUserName; // the store's user name (type 5 only)
    QString schemePrefix;     // "https://" or "http://"
    QString adminURL;         // the tenant's sign-in form
    QString tenantID;
    QString configurationEndpoint; // scheme, host and port
    qint64 loginType = 0;
    bool learner = true;
};

struct Post
{
    QString address; // also what the screen keeps as its launch path
    QByteArray body;
};

// The localisation key of the feature's header (shown upper-cased); empty
// for the features whose caller sets the header.
QString headerKey(quint64 featureType);

// Whether the feature signs in with a POST.
bool signsIn(quint64 featureType);

// The sign-in address; the tenant id and the user name are query values.
QString signInAddress(const Values &values);
// The form body: every value form-encoded, so a password or an id holding
// "&", "=", "+" or "%" stays one field.
QByteArray body(const Values &values, quint64 featureType, const QString &launchID);
// Address and body; an empty address for a feature that posts nothing.
Post post(const Values &values, quint64 featureType, const QString &launchID);

// The page a caller names: characters that may not stand in a URL escaped,
// a fragment kept; empty unless it is an http(s) address with a host.
QUrl miscellaneousAddress(const QString &launchPath);

// The privacy page's viewport script, the language as a JSON literal.
QString privacyScript(const QString &language);

// Whether a page address ends the web session (signed out, or refused).
bool isSignOutMarker(const QUrl &url);

} // namespace FeatureSignIn
