#include "FakeSpeech.h"

namespace fake {

namespace {

class FakeSynthesizer : public SpeechSynthesizer
{
public:
    explicit FakeSynthesizer(std::shared_ptr<Speech::Record> record)
        : m_record(std::move(record))
    {
        m_record->latest = this;
    }
    ~FakeSynthesizer() override
    {
        // A newer synthesizer may have registered itself before this one goes; clearing the
        // pointer then would cut the test off from the live one.
        if (m_record->latest == this)
            m_record->latest = nullptr;
    }

    void startSpeaking(const QString &text) override
    {
        m_record->calls << QStringLiteral("say:") + text;
        m_record->speaking = true;
    }
    // Like the engines: a stop ends speech at once, and speech that was
    // running is reported finished (cut off).
    void stopSpeaking() override
    {
        m_record->calls << QStringLiteral("stop");
        // The flag falls before the callback runs, so a handler that starts the next text is not
        // undone afterwards. A stop while idle reports nothing.
        if (std::exchange(m_record->speaking, false) && onFinished)
            onFinished();
    }
    bool isSpeaking() const override { return m_record->speaking; }

private:
    std::shared_ptr<Speech::Record> m_record;
};

class LateEngine : public SpeechEngine
{
public:
    explicit LateEngine(std::shared_ptr<LateSpeechEngine::Record> record)
        : m_record(std::move(record))
    {
        m_record->latest = this;
    }
    ~LateEngine() override
    {
        if (m_record->latest == this)
            m_record->latest = nullptr;
    }

    void say(const QString &text) override
    {
        m_record->calls << QStringLiteral("say:") + text;
        // A text said while another is being spoken adds no second report: two texts in a row
        // leave one Speaking waiting.
        if (!std::exchange(m_record->speaking, true))
            m_record->waiting << State::Speaking;
    }
    void stop() override
    {
        m_record->calls << QStringLiteral("stop");
        if (std::exchange(m_record->speaking, false))
            m_record->waiting << State::Ready;
    }
    QString errorString() const override { return QString(); }

private:
    std::shared_ptr<LateSpeechEngine::Record> m_record;
};

QStringList spokenOf(const QStringList &calls)
{
    QStringList texts;
    for (const QString &call : calls) {
        // The prefix has four characters, so "say:Hello" gives "Hello"; "stop" entries are passed
        // over.
        if (call.startsWith(QStringLiteral("say:")))
            texts << call.mid(4);
    }
    return texts;
}

} // namespace

LateSpeechEngine::LateSpeechEngine()
    : m_record(std::make_shared<Record>())
{
    // The factory holds the record and not the controller, so the lambda stays valid after the
    // controller is gone.
    std::shared_ptr<Record> record = m_record;
    SpeechSynthesizer::setFactory(
        [record](double) { return SpeechSynthesizer::overEngine(std::make_unique<LateEngine>(record)); });
}

LateSpeechEngine::~LateSpeechEngine()
{
    SpeechSynthesizer::setFactory({});
}

void LateSpeechEngine::finish()
{
    if (std::exchange(m_record->speaking, false))
        m_record->waiting << SpeechEngine::State::Ready;
}

void LateSpeechEngine::deliver()
{
    // A report may lead to a new request, whose reports wait for the next delivery.
    const QList<SpeechEngine::State> reports = std::exchange(m_record->waiting, {});
    // The engine is looked up again for each report, because a handler may destroy or replace it;
    // a report that finds none is dropped.
    for (const SpeechEngine::State state : reports) {
        if (m_record->latest && m_record->latest->onStateChanged)
            m_record->latest->onStateChanged(state);
    }
}

QStringList LateSpeechEngine::spoken() const
{
    return spokenOf(m_record->calls);
}

Speech::Speech()
    : m_record(std::make_shared<Record>())
{
    std::shared_ptr<Record> record = m_record;
    SpeechSynthesizer::setFactory([record](double wordsPerMinute) {
        record->rates << wordsPerMinute;
        return std::make_unique<FakeSynthesizer>(record);
    });
}

Speech::~Speech()
{
    SpeechSynthesizer::setFactory({});
}

void Speech::finish()
{
    // Reports the end even when nothing is being spoken, unlike LateSpeechEngine::finish().
    m_record->speaking = false;
    if (m_record->latest && m_record->latest->onFinished)
        m_record->latest->onFinished();
}

void Speech::fail(const QString &message)
{
    if (m_record->latest && m_record->latest->onError)
        m_record->latest->onError(message);
}

QStringList Speech::spoken() const
{
    return spokenOf(m_record->calls);
}

} // namespace fake
