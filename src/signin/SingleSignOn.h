#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

class QUrl;
class SingleSignOnTarget;

// What the three single-sign-on providers (CleverSSO, SalesforceSSO,
// HarwickSSO) share: their login types, their hosts from the path
// configuration, the cutting and decoding of answer addresses, the sign-in
// data they hand to the login window and the log text of an address. Main
// thread only.
namespace SingleSignOn {

constexpr qint64 CleverLoginType = 1;
constexpr qint64 SocietyLoginType = 2;
constexpr qint64 HarwickLoginType = 5;

// A host of the path configuration: the environment variable when set, else
// the entry of PathConfig.xml; trimmed, empty when neither is set.
QString configuredValue(const char *settingKey, const char *environmentVariable);

// The text after the last "?" of `text`; the whole text when it has none.
QString textAfterLastQuestionMark(const QString &text);

// Percent-decoded text; none when a "%" starts no two-digit escape or the
// bytes are not UTF-8.
std::optional<QString> percentDecoded(const QString &text);

// The record {"username", "password"} with `value` in both; empty for a
// null value.
QVariantMap signInData(const QString &value);

// The address without its query and fragment, which carry codes and tokens.
QString addressForLog(const QUrl &url);

// An absolute http or https address with a host.
bool isWebAddress(const QString &text);

// Hands the sign-in data to the login window; with none, nothing starts.
void handOver(SingleSignOnTarget *target, const QVariantMap &signInData, const char *provider);

// True, with a log line, when the target is busy with a sign-in: the answer
// must then neither change the single-sign-on data nor start another one.
bool ignoredWhileSigningIn(const SingleSignOnTarget *target, const char *provider);

} // namespace SingleSignOn
