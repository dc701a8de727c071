#pragma once

#include <QString>
#include <QVariant>

class QWebEnginePage;

namespace webtest {

// What a page's script gave back, and whether it answered at all. Reading the
// value of a script that never answered fails the running test, so a wait on
// it cannot pass by running out of time; a caller that only needs the script
// run may ignore the answer.
class ScriptAnswer
{
public:
    ScriptAnswer() = default;
    ScriptAnswer(bool answered, QVariant value, QString script)
        : m_answered(answered), m_value(std::move(value)), m_script(std::move(script)) {}

    bool answered() const { return m_answered; }
    QVariant value() const;
    operator QVariant() const { return value(); }

    bool toBool() const { return value().toBool(); }
    int toInt() const { return value().toInt(); }
    QString toString() const { return value().toString(); }
    QVariantMap toMap() const { return value().toMap(); }
    QVariantList toList() const { return value().toList(); }

private:
    bool m_answered = false;
    QVariant m_value;
    QString m_script;
};

// Runs `script` in the page's main world and waits up to `timeoutMs` for its
// answer.
ScriptAnswer evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 20000);

} // namespace webtest
