#include "NullSoundServer.h"
#include "ReaderHandlersFixture.h"
#include "TestMain.h"

#include "platform/SpeechSynthesizer.h"
#include "reader/ReaderSpeech.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The engine under the synthesizer, with every state report it sends noted.
class ReportNotingEngine : public SpeechEngine
{
public:
    ReportNotingEngine(std::unique_ptr<SpeechEngine> engine, QList<State> *reports, QStringList *said = nullptr)
        : m_engine(std::move(engine))
        , m_said(said)
    {
        m_engine->onStateChanged = [this, reports](State state) {
            reports->append(state);
            if (onStateChanged)
                onStateChanged(state);
        };
    }
    void say(const QString &text) override
    {
        if (m_said)
            m_said->append(text);
        m_engine->say(text);
    }
    void stop() override { m_engine->stop(); }
    QString errorString() const override { return m_engine->errorString(); }

private:
    std::unique_ptr<SpeechEngine> m_engine;
    QStringList *m_said;
};

constexpr int kSpeechWaitMs = 30000;

const QString kLongText = QStringLiteral("The first text is long enough to be read for several seconds, so that it is "
                                         "still being read when the reader asks for another one.");

// The sound streams playing into the null sink.
int soundStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(10000) || pactl.exitCode() != 0)
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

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

        synth->startSpeaking(kLongText);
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

    // The engine says nothing and reports nothing for an empty text: it ends
    // by itself, and the next text goes to the engine at once instead of
    // after the wait for a stopped text's end.
    void emptyTextThenTheNext()
    {
        if (!m_sound.isRunning())
            TAVRIX_SKIP_MISSING("no sound server can run here");
        std::unique_ptr<SpeechEngine> system = SpeechEngine::system(130);
        if (!system)
            TAVRIX_SKIP_MISSING("no speech engine (flite) is installed");
        using State = SpeechEngine::State;
        QList<State> reports;
        QStringList said;
        std::unique_ptr<SpeechSynthesizer> synth =
            SpeechSynthesizer::overEngine(std::make_unique<ReportNotingEngine>(std::move(system), &reports, &said));
        int finished = 0;
        QStringList errors;
        synth->onFinished = [&finished] { ++finished; };
        synth->onError = [&errors](const QString &message) { errors << message; };

        synth->startSpeaking(QString());
        QVERIFY(synth->isSpeaking());
        QCOMPARE(finished, 0); // not inside the request
        QTRY_COMPARE(finished, 1);
        QVERIFY(!synth->isSpeaking());
        synth->startSpeaking(QStringLiteral("A short text."));
        QCOMPARE(said, QStringList{QStringLiteral("A short text.")});
        QTRY_COMPARE_WITH_TIMEOUT(finished, 2, kSpeechWaitMs);
        QCOMPARE(reports, (QList<State>{State::Speaking, State::Ready}));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }

    // The reader closes 50 ms after the engine began to read, ten times:
    // the speech stops and the engine goes without taking the program with it.
    void closingJustAfterReadingBegan()
    {
        if (!m_sound.isRunning())
            TAVRIX_SKIP_MISSING("no sound server can run here");
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            TAVRIX_SKIP_MISSING("no pactl to look at the sound server");
        QList<SpeechEngine::State> reports;
        SpeechSynthesizer::setFactory([&reports](double wordsPerMinute) -> std::unique_ptr<SpeechSynthesizer> {
            std::unique_ptr<SpeechEngine> system = SpeechEngine::system(wordsPerMinute);
            if (!system)
                return SpeechSynthesizer::overEngine(nullptr);
            return SpeechSynthesizer::overEngine(std::make_unique<ReportNotingEngine>(std::move(system), &reports));
        });
        const auto restore = qScopeGuard([] { SpeechSynthesizer::setFactory({}); });
        if (!SpeechEngine::system(130))
            TAVRIX_SKIP_MISSING("no speech engine (flite) is installed");
        for (int round = 0; round < 10; ++round) {
            reports.clear();
            readertest::PageProbe page;
            ReaderSpeech speech(page.factory());
            speech.playTTSWithString({{"text", kLongText}, {"source", "s1"}});
            QTRY_VERIFY_WITH_TIMEOUT(reports.contains(SpeechEngine::State::Speaking), kSpeechWaitMs);
            QElapsedTimer sinceSpeaking;
            sinceSpeaking.start();
            QVERIFY(soundStreams() >= 1);
            // The moment of the close, not a wait for anything.
            QTest::qWait(int(std::max<qint64>(0, 50 - sinceSpeaking.elapsed())));
            speech.closeSpeech();
            QTRY_COMPARE(page.count(), 2);
            QCOMPARE(page.calls().at(1).function, QStringLiteral("stopSpeaker"));
            QTRY_COMPARE(soundStreams(), 0);
        }
    }

    // The program quits while the reader, still open, reads aloud: the
    // speech is stopped and waited for before the quit goes on, so no
    // engine plays while the process ends.
    void quittingWhileReading()
    {
        if (!m_sound.isRunning())
            TAVRIX_SKIP_MISSING("no sound server can run here");
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            TAVRIX_SKIP_MISSING("no pactl to look at the sound server");
        if (!SpeechEngine::system(130))
            TAVRIX_SKIP_MISSING("no speech engine (flite) is installed");
        QList<SpeechEngine::State> reports;
        SpeechSynthesizer::setFactory([&reports](double wordsPerMinute) -> std::unique_ptr<SpeechSynthesizer> {
            return SpeechSynthesizer::overEngine(
                std::make_unique<ReportNotingEngine>(SpeechEngine::system(wordsPerMinute), &reports));
        });
        const auto restore = qScopeGuard([] { SpeechSynthesizer::setFactory({}); });
        readertest::PageProbe page;
        ReaderSpeech speech(page.factory());
        speech.playTTSWithString({{"text", kLongText}, {"source", "s1"}});
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains(SpeechEngine::State::Speaking), kSpeechWaitMs);
        QVERIFY(soundStreams() >= 1);
        // As the application's event loop ends.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        QCOMPARE(reports.last(), SpeechEngine::State::Ready);
        QCOMPARE(soundStreams(), 0);
    }
};

TAVRIX_TEST(RealSpeechEngineTest)

#include "RealSpeechEngineTest.moc"
