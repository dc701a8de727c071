// The fake tenant's single-sign-on parts: the Harwick user check on the
// configuration endpoint and the codes the token service accepts.
#include "FakeTenant.h"

namespace fake {

void Tenant::setHarwickUserCheck(const QString &userName, const QVariant &code, const QVariantMap &members)
{
    QVariantMap answer = members;
    if (code.isValid())
        answer.insert(QStringLiteral("Code"), code);
    std::lock_guard lock(m_mutex);
    m_harwickAnswers.insert(userName, answer);
}

QList<QPair<QString, QString>> Tenant::harwickUserChecks() const
{
    std::lock_guard lock(m_mutex);
    return m_harwickUserChecks;
}

void Tenant::addSingleSignOnCode(const QString &code, const QString &userName, const QString &member)
{
    std::lock_guard lock(m_mutex);
    m_singleSignOnCodes.insert(code, {userName.toLower(), member});
}

std::optional<Tenant::User> Tenant::singleSignOnUser(const TokenRequest &request) const
{
    if (!request.decrypted || request.userName != request.password)
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    const auto it = m_singleSignOnCodes.constFind(request.userName);
    if (it == m_singleSignOnCodes.cend() || request.object.value(it->second).typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    if (!m_users.contains(it->first))
        return std::nullopt;
    return m_users.value(it->first);
}

Response Tenant::harwickUserCheck(const Request &request)
{
    const QString userName = formValue(request, QStringLiteral("username"));
    QVariantMap normal{{QStringLiteral("Code"), 3}, {QStringLiteral("message"), QStringLiteral("Unknown user")}};
    {
        std::lock_guard lock(m_mutex);
        m_harwickUserChecks << qMakePair(userName, formValue(request, QStringLiteral("isDevice")));
        if (m_harwickAnswers.contains(userName))
            normal = m_harwickAnswers.value(userName);
    }
    if (auto fault = faultAnswer(Service::HarwickUserCheck, QStringLiteral("object"), normal))
        return *fault;
    return Response::json(normal);
}

} // namespace fake
