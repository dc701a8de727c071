#pragma once

#include <QString>
#include <QUrl>
#include <QWebEnginePage>

#include <functional>
#include <optional>

// The statement page hands each statement back by navigating (its main frame
// or a sub-frame) to an address holding the marker ":CallForSaveTinCanObject:"
// followed by the statement's JSON, percent-encoded.
namespace StatementCapture {

inline constexpr char Marker[] = ":CallForSaveTinCanObject:";

struct Statement
{
    QString transactionID; // the statement's top-level "id"
    QString json;          // the statement text as it came, decoded
};

// Whether the address holds the marker, in any letter case.
bool isCaptureURL(const QUrl &url);

// The statement of a capture address: the text between the first exact
// marker and the next one (or the end), decoded as UTF-8, when it is a JSON
// object whose "id" is a text. Nothing for anything else.
std::optional<Statement> statementFromURL(const QUrl &url);

} // namespace StatementCapture

// The hidden page of the learning statements: every navigation of its
// frames goes to `decide`, which answers whether it may proceed.
class StatementPage : public QWebEnginePage
{
public:
    StatementPage(QWebEngineProfile *profile, std::function<bool(const QUrl &)> decide, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int lineNumber,
                                  const QString &sourceID) override;

private:
    std::function<bool(const QUrl &)> m_decide;
};
