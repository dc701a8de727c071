#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>

// The pure rules of the web feature screens: what they load and show, apart
// from any widget, so tests can run them as tables.
namespace ScreenTexts {

// ---- external-resource window ----

struct ResourceAddress
{
    QUrl url;          // what to load; empty when refused
    QString storedPath; // what the window keeps as its resource path
};

// The address of a resource a book's page asked for. A file must resolve
// inside `bookFolder`; a web address (http or https in any letter case, after
// trimming blanks and tabs) is parsed tolerantly (blanks encoded, escapes
// kept), and with a non-zero type "%23" becomes "#" first; any other text is
// percent-decoded and taken only when it is a file inside the book folder.
ResourceAddress resourceAddress(const QString &resourcePath, bool isFileURL, quint64 launchResourceType,
                                const QString &bookFolder);

// Blanks and tabs cut from both ends (line breaks stay).
QString trimmedBlanks(const QString &text);

// ---- credentials dialog ----

// The instructions page: the localised format filled with the font size, the
// colour and the font name, then every "<Tool Name>" replaced by the tool
// name, HTML-escaped.
QString instructionsPage(const QString &format, int fontSize, const QString &color, const QString &fontName,
                         const QString &toolName);

// ---- help window ----

// The support page filled in: "<username>" and "<fullname>" HTML-escaped,
// "&disable[requester]=true" removed unless the user name is an e-mail
// address, "<customerName>" the customer name (escaped too).
QString supportPage(const QString &page, const QString &userName, const QString &firstName, const QString &lastName,
                    const QString &customerName);

// The address loaded again after a missing file: "file://" replaced by the
// server scheme; empty unless the result is http(s) with a host.
QUrl missingFileRetryAddress(const QUrl &failed, const QString &schemePrefix);

// ---- About dialog ----

// "%.2f" of a valid stored version, "1.0" otherwise.
QString readerVersionText(const QVariant &stored);

} // namespace ScreenTexts
