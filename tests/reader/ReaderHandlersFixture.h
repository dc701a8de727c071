#pragma once

// Shared by the tests of the reader window's request handlers: the core in
// the test's own data folder, the signed-in learner "ann" reading product
// "P1", and a page that keeps every reply it is sent.

#include "../app/CoreFixture.h"

#include "app/Language.h"
#include "productdb/TextForm.h"
#include "reader/ReaderReplies.h"
#include "shelf/BookshelfManager.h"
#include "util/DispatchQueue.h"

#include <QJsonDocument>
#include <QStringList>
#include <QThread>

#include <memory>

namespace readertest {

using namespace core;

inline const QString kUser = QStringLiteral("ann");
inline const QString kProduct = QStringLiteral("P1");

// The reader page as the handlers see it: each reply arrives from the main
// queue, as the window delivers it.
class PageProbe
{
public:
    struct Call
    {
        QString function;
        QString text;
        bool onMainThread = false;
    };

    PageReplyFactory factory() const
    {
        std::shared_ptr<QList<Call>> calls = m_calls;
        return [calls](const QVariant &function) -> PageReply {
            const QString name = TextForm::of(function);
            return [calls, name](const QVariant &text) {
                DispatchQueue::main().async([calls, name, text] {
                    calls->append(Call{name, text.toString(), QThread::currentThread() == qApp->thread()});
                });
            };
        };
    }

    QList<Call> calls() const { return *m_calls; }
    int count() const { return int(m_calls->size()); }
    Call last() const { return m_calls->isEmpty() ? Call{} : m_calls->last(); }
    QVariantMap lastJson() const { return QJsonDocument::fromJson(last().text.toUtf8()).toVariant().toMap(); }
    void clear() { m_calls->clear(); }

private:
    std::shared_ptr<QList<Call>> m_calls = std::make_shared<QList<Call>>();
};

inline void signIn(const QString &user = kUser, const QString &product = kProduct)
{
    store()->setAppSetting(CustomLocalizedString(QStringLiteral("ID_USERDETAIL_USER_NAME")), user);
    BookshelfManager::singletonInstance()->setLaunchBookID(product);
}

inline QVariantMap json(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).toVariant().toMap();
}

// {"object": {"code", "diagMessage"}} or {"audio": {…}} as "code/message".
inline QString status(const QString &text)
{
    const QVariantMap outer = json(text);
    const QVariantMap inner = outer.contains(QStringLiteral("audio")) ? outer.value(QStringLiteral("audio")).toMap()
                                                                    : outer.value(QStringLiteral("object")).toMap();
    return inner.value(QStringLiteral("code")).toString() + u'/' + inner.value(QStringLiteral("diagMessage")).toString();
}

} // namespace readertest
