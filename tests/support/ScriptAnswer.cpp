#include "ScriptAnswer.h"

#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>

namespace webtest {

QVariant ScriptAnswer::value() const
{
    if (!m_answered) {
        const QByteArray what = "The page's script did not answer: " + m_script.left(200).toUtf8();
        // A helper program outside a test run only says so.
        if (QTest::currentTestFunction())
            QTest::qFail(what.constData(), __FILE__, __LINE__);
        else
            qWarning("%s", what.constData());
    }
    return m_value;
}

ScriptAnswer evaluate(QWebEnginePage *page, const QString &script, int timeoutMs)
{
    // The answer may come after the wait gave up: it must not write to this
    // frame. A plain event loop, not qWaitFor: its sleeps between rounds slow
    // the engine down by far.
    struct Answer
    {
        QVariant value;
        bool done = false;
        QPointer<QEventLoop> loop;
    };
    auto answer = std::make_shared<Answer>();
    QEventLoop loop;
    answer->loop = &loop;
    page->runJavaScript(script, [answer](const QVariant &value) {
        answer->value = value;
        answer->done = true;
        if (answer->loop)
            answer->loop->quit();
    });
    if (!answer->done) {
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return ScriptAnswer(answer->done, answer->value, script);
}

} // namespace webtest
