/*
 * Turns addresses, page templates and a stored version into the text or URL that a web screen
 * uses. In resourceAddress the input takes either the web branch or a file branch, and both file
 * routes end in fileAddress, which checks the book folder. A refused address comes back as an
 * empty URL rather than an error, so callers must test for it before loading.
 */
#include "webscreens/ScreenTexts.h"

#include "util/RecordHelpers.h"
#include "app/Utility.h"
#include "webscreens/WebScreenPage.h"

#include <QDir>

namespace ScreenTexts {

namespace {

bool isBlankOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A refused file still returns its path, only without a URL. canonicalFilePath gives an empty
// string for a folder that does not exist, so a missing folder ends up with the same empty root as
// no folder.
ResourceAddress fileAddress(const QString &path, const QString &bookFolder)
{
    const QUrl url = QUrl::fromLocalFile(path);
    const QString root = bookFolder.isEmpty() ? QString() : QFileInfo(bookFolder).canonicalFilePath();
    if (!WebScreenPage::isFileInside(url, root))
        return {QUrl(), path};
    return {url, path};
}

} // namespace

QString trimmedBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    // Text made only of blanks moves begin up to end, so the second loop does not run and the
    // result is empty.
    while (begin < end && isBlankOrTab(text.at(begin)))
        ++begin;
    while (end > begin && isBlankOrTab(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

ResourceAddress resourceAddress(const QString &resourcePath, bool isFileURL, quint64 launchResourceType,
                                const QString &bookFolder)
{
    if (isFileURL)
        return fileAddress(resourcePath, bookFolder);

    const QString trimmed = trimmedBlanks(resourcePath);
    if (Utility::hasPrefix(QStringLiteral("http://"), trimmed) || Utility::hasPrefix(QStringLiteral("https://"), trimmed)) {
        // Decoding and encoding again would turn an escaped "&" or "=" into
        // a separator; only the escaped fragment mark is taken back.
        QString text = trimmed;
        // With a non-zero type, "page%23part" becomes "page#part", and "part" is then a fragment,
        // which is not sent to the server. With type 0 it stays in the path.
        if (launchResourceType != 0)
            text.replace(QLatin1String("%23"), QLatin1String("#"));
        const QUrl url(text, QUrl::TolerantMode);
        return {WebScreenPage::isWebAddress(url) ? url : QUrl(), trimmed};
    }

    const QString decoded = QUrl::fromPercentEncoding(trimmed.toUtf8());
    const QUrl url(decoded, QUrl::TolerantMode);
    // A bare path such as "/a/b" has no file scheme, so it is refused too.
    if (!url.isLocalFile())
        return {QUrl(), trimmed};
    ResourceAddress address = fileAddress(url.toLocalFile(), bookFolder);
    // fileAddress stored the decoded local path; the window is to keep the text as it was passed
    // in, trimmed.
    address.storedPath = trimmed;
    return address;
}

QString instructionsPage(const QString &format, int fontSize, const QString &color, const QString &fontName,
                         const QString &toolName)
{
    QString page = format;
    page.replace(QLatin1String("%ld"), QString::number(fontSize));
    // Two "%@" in order: the colour, then the font's name.
    const qsizetype first = page.indexOf(QLatin1String("%@"));
    if (first >= 0) {
        page.replace(first, 2, color);
        // Searching starts behind the inserted colour, so nothing inside it is taken for the
        // font's slot. With "c:%@;f:%@" and "#333", first is 2 and the search resumes at 6.
        const qsizetype second = page.indexOf(QLatin1String("%@"), first + color.size());
        if (second >= 0)
            page.replace(second, 2, fontName.toHtmlEscaped());
    }
    // Filled in last, so a tool name containing "%@" or "%ld" is not mistaken for a slot.
    page.replace(QLatin1String("<Tool Name>"), toolName.toHtmlEscaped());
    return page;
}

QString supportPage(const QString &page, const QString &userName, const QString &firstName, const QString &lastName,
                    const QString &customerName)
{
    QString filled = page;
    // Escaping turns "<" into "&lt;", so a user name cannot form one of the placeholders replaced
    // further down.
    filled.replace(QLatin1String("<username>"), userName.toHtmlEscaped());
    if (!Utility::isUserNameAsValidEmailAddresss(userName))
        filled.replace(QLatin1String("&disable[requester]=true"), QString());
    filled.replace(QLatin1String("<customerName>"), customerName.toHtmlEscaped());
    QStringList parts;
    // Skipping empty parts avoids a stray space when only one name is known.
    for (const QString &part : {firstName, lastName}) {
        if (!part.isEmpty())
            parts << part;
    }
    filled.replace(QLatin1String("<fullname>"), parts.join(u' ').toHtmlEscaped());
    return filled;
}

QUrl missingFileRetryAddress(const QUrl &failed, const QString &schemePrefix)
{
    QString text = failed.toString();
    if (!text.contains(QLatin1String("file://")))
        return {};
    text.replace(QLatin1String("file://"), schemePrefix);
    const QUrl url(text);
    return WebScreenPage::isWebAddress(url) ? url : QUrl();
}

QString readerVersionText(const QVariant &stored)
{
    if (!isStringValid(stored))
        return QStringLiteral("1.0");
    // "2.456" gives "2.46"; valid text that is not a number converts to 0 and gives "0.00", not
    // "1.0".
    return QString::asprintf("%.2f", stored.toString().trimmed().toDouble());
}

} // namespace ScreenTexts
