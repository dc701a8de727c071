/*
 * Passes the page's speech requests to a single TTSCoreHandling and sends its state changes back
 * to the page. A play request makes the handler if there is none, is kept in objToSpeak and hands
 * over its text; notifyTTSCoreState then takes the source for each report from objToSpeak. Only
 * the order of calls ties a report to its request, so the moment objToSpeak is set, before or
 * after a stop(), decides whose source the page sees.
 */
#include "reader/ReaderSpeech.h"

#include "app/Language.h"
#include "app/TavrixManager.h"
#include "platform/SpeechSynthesizer.h"
#include "app/TXAlert.h"
#include "util/JsonVariant.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

ReaderSpeech::ReaderSpeech(PageReplyFactory replies)
    : m_replies(std::move(replies))
{
}

ReaderSpeech::~ReaderSpeech()
{
    // The handler is a member and is destroyed after this body; clearing its pointer first keeps a
    // late report from reaching an owner already being torn down.
    if (m_ttsHandler)
        m_ttsHandler->ttsCoreOwnerDelegate = nullptr;
}

void ReaderSpeech::playTTSWithString(const QVariantMap &request)
{
    if (!m_ttsHandler)
        m_ttsHandler = std::make_unique<TTSCoreHandling>();
    // Stopped while the previous request is still in hand, so "stopSpeaker"
    // carries its source.
    if (m_ttsHandler->synth().isSpeaking())
        m_ttsHandler->stop();
    // Reports from here on carry the new request's source. If text A is playing and text B is
    // asked for, the page gets stopSpeaker with A's source, then playSpeaker with B's.
    m_ttsHandler->objToSpeak = request;
    const QVariant text = request.value(QStringLiteral("text"));
    // A text that is missing or not a string, such as the number 42, becomes no text, which
    // textToSpeak treats as a stop.
    const std::optional<QString> spoken = text.metaType().id() == QMetaType::QString ? std::optional(text.toString()) : std::nullopt;
    m_ttsHandler->textToSpeak(spoken, this);
}

void ReaderSpeech::playTTSWithText(const QString &text)
{
    QString error;
    const QJsonDocument document = JsonVariant::parse(text.toUtf8(), &error);
    if (error.isEmpty() && document.isObject()) {
        playTTSWithString(document.object().toVariantMap());
        return;
    }
    TXAlert::displayAlert(TavrixManager::singletonInstance()->strAppName(), CustomLocalizedString(QStringLiteral("ID_INVALID_TEXT_SELECTION")),
                          CustomLocalizedString(QStringLiteral("ID_ALERT_BUTTON_TITLE_OK")), QString(), nullptr);
}

void ReaderSpeech::stopTTSAudio(const QVariant &request)
{
    if (!m_ttsHandler)
        return;
    // Replaced before stop(), so stopSpeaker carries the source of the stop request, or none if
    // that request is not a map.
    m_ttsHandler->objToSpeak = request.metaType().id() == QMetaType::QVariantMap ? request : QVariant();
    m_ttsHandler->stop();
}

void ReaderSpeech::stopTTSAudioWithText(const QString &text)
{
    const QJsonDocument document = JsonVariant::parse(text.toUtf8(), "Speech stop request");
    stopTTSAudio(document.isObject() ? QVariant(document.object().toVariantMap()) : QVariant());
}

void ReaderSpeech::closeSpeech()
{
    if (!m_ttsHandler)
        return;
    // stop() reports through notifyTTSCoreState, which reads objToSpeak from the handler, so the
    // handler may go only afterwards.
    m_ttsHandler->stop();
    m_ttsHandler.reset();
}

void ReaderSpeech::notifyTTSCoreState(qint64 state)
{
    if (state < TTSCoreHandling::Started || state > TTSCoreHandling::Failed)
        return;
    std::optional<QVariant> source;
    if (m_ttsHandler) {
        const QVariantMap request = m_ttsHandler->objToSpeak.toMap();
        // contains() keeps a missing source apart from a null one: the first leaves the member out
        // of the reply, the second is sent as JSON null.
        if (request.contains(QStringLiteral("source")))
            source = request.value(QStringLiteral("source"));
    }
    const QString json = createJSONObjectForTTSWithCode(QStringLiteral("200"), QStringLiteral("Success"), source);
    sendupdateTTSInfoToOrillaWithJSON(json, state == TTSCoreHandling::Started ? QStringLiteral("playSpeaker") : QStringLiteral("stopSpeaker"));
}

QString ReaderSpeech::createJSONObjectForTTSWithCode(const QString &code, const QString &message, const std::optional<QVariant> &source)
{
    QJsonObject inner{{QStringLiteral("code"), code}, {QStringLiteral("diagMessage"), message}};
    if (source)
        inner.insert(QStringLiteral("source"), QJsonValue::fromVariant(*source));
    const QByteArray data = QJsonDocument(QJsonObject{{QStringLiteral("object"), inner}}).toJson(QJsonDocument::Compact);
    if (data.isEmpty()) {
        qWarning() << "<<<<error in creating json object>>>>>";
        return QStringLiteral("{\"object\":{\"diagMessage\":\"Failure\",\"code\":\"404\"}}");
    }
    return QString::fromUtf8(data);
}

void ReaderSpeech::sendupdateTTSInfoToOrillaWithJSON(const QString &json, const QString &function)
{
    qInfo().noquote() << QStringLiteral("<<<<< suucessResponse & Function >>>>>%1,%2").arg(function, json);
    if (m_replies)
        m_replies(function)(json);
}
