#include "NullSoundServer.h"
#include "TestMain.h"

#include "platform/SpeechSynthesizer.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The engine under the synthesizer, with every state report it sends noted.
class ReportNotingEngine : public SpeechEngine
{
public:
    ReportNotingEngine(std::unique_ptr<SpeechEngine> engine, QList<State> *reports)
        : m_engine(std::move(engine))
    {
        m_engine->onStateChanged = [this, reports](State state) {
            reports->append(state);
            if (onStateChanged)
                onStateChanged(state);
        };
    }
    void say(const QString &text) override { m_engine->say(text); }
    void stop() override { m_engine->stop(); }
    QString errorString() const override { return m_engine->errorString(); }

private:
    std::unique_ptr<SpeechEngine> m_engine;
};

constexpr int kSpeechWaitMs = 30000;

} // namespace

// The desktop's own speech engine reading into a null sound device of the
// test's own: a new text asked for while one is read is read to its end,
// the synthesizer says it reads all the while, and only that end is
// reported, once.
class RealSpeechEngineTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    NullSoundServer m_sound;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_sound.start(m_dir.path()); // before anything asks for audio devices
    }

    void cleanupTestCase() { m_sound.stop(); }

    void newTextWhileOneIsRead()
    {
        if (!m_sound.isRunning())
            TAVRIX_SKIP_MISSING("no sound server can run here");
        std::unique_ptr<SpeechEngine> system = SpeechEngine::system(130);
        if (!system)
            TAVRIX_SKIP_MISSING("no speech engine (flite) is installed");
        using State = SpeechEngine::State;
        QList<State> reports;
        std::unique_ptr<SpeechSynthesizer> synth =
            SpeechSynthesizer::overEngine(std::make_unique<ReportNotingEngine>(std::move(system), &reports));
        int finished = 0;
        QStringList errors;
        synth->onFinished = [&finished] { ++finished; };
        synth->onError = [&errors](const QString &message) { errors << message; };

        synth->startSpeaking(QStringLiteral("The first text is long enough to be read for several seconds, so that it is "
                                            "still being read when the reader asks for another one."));
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains(State::Speaking), kSpeechWaitMs);
        synth->stopSpeaking();
        QCOMPARE(finished, 1); // the cut-off, at once
        synth->startSpeaking(QStringLiteral("A second, shorter text."));
        QVERIFY(synth->isSpeaking());

        // The engine reports the first text's end, then reads the second.
        QTRY_VERIFY_WITH_TIMEOUT(reports.count(State::Speaking) == 2, kSpeechWaitMs);
        QVERIFY(synth->isSpeaking());
        QCOMPARE(finished, 1);
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, kSpeechWaitMs);
        QVERIFY(!synth->isSpeaking());
        QCOMPARE(reports, (QList<State>{State::Speaking, State::Ready, State::Speaking, State::Ready}));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }
};

TAVRIX_TEST(RealSpeechEngineTest)

#include "RealSpeechEngineTest.moc"
