/*
 * Recognises addresses that carry a learning statement, takes the statement out of them, and puts
 * a web page's navigations to a callback. The two address functions differ in strictness:
 * isCaptureURL() ignores letter case and looks at the address as encoded, while statementFromURL()
 * decodes it first and wants the exact marker, so an address can pass the first and still yield
 * nothing. StatementPage keeps only the callback, whose answer decides whether a navigation loads.
 */
#include "statements/StatementCapture.h"
#include "util/JsonVariant.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace StatementCapture {

bool isCaptureURL(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded()).contains(QLatin1String(Marker), Qt::CaseInsensitive);
}

std::optional<Statement> statementFromURL(const QUrl &url)
{
    // Every escape decoded, "+" left as it is; escapes that are not UTF-8
    // make no statement.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.toEncoded());
    // Stateless, so a UTF-8 sequence cut off at the end counts as an error instead of being held
    // back for a further call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    const QLatin1String marker(Marker);
    const qsizetype first = decoded.indexOf(marker);
    if (first < 0)
        return std::nullopt;
    const qsizetype start = first + marker.size();
    // With marker, {"id":"a"}, marker, {"id":"b"} in one address, the text is {"id":"a"}. Without
    // a second marker, the length -1 makes mid() take everything to the end.
    const qsizetype next = decoded.indexOf(marker, start);
    const QString text = decoded.mid(start, next < 0 ? -1 : next - start);

    QString error;
    const QJsonDocument document = JsonVariant::parse(text.toUtf8(), &error);
    if (!error.isEmpty() || !document.isObject())
        return std::nullopt;
    const QJsonValue id = document.object().value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    return Statement{id.toString(), text};
}

} // namespace StatementCapture

StatementPage::StatementPage(QWebEngineProfile *profile, std::function<bool(const QUrl &)> decide, QObject *parent)
    : QWebEnginePage(profile, parent), m_decide(std::move(decide))
{
}

bool StatementPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool)
{
    return m_decide(url);
}

void StatementPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                             const QString &sourceID)
{
    if (level == ErrorMessageLevel)
        qWarning().noquote() << QStringLiteral("Statement page: %1 (%2:%3)").arg(message, QUrl(sourceID).fileName()).arg(lineNumber);
}
