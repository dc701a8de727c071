#pragma once

// What the benchmarks on web pages share.

#include "BenchSupport.h"

#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <utility>

namespace bench {

// The script's value, or an invalid one when the page gave none within
// `timeoutMs`.
inline QVariant evaluate(QWebEnginePage *page, const QString &script, int timeoutMs = 20000)
{
    auto answer = std::make_shared<std::pair<bool, QVariant>>();
    page->runJavaScript(script, [answer](const QVariant &value) { *answer = {true, value}; });
    if (!waitUntil([&] { return answer->first; }, timeoutMs))
        return QVariant();
    return answer->second;
}

} // namespace bench
