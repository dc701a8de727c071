/*
 * Drives ReaderSpeech with scripted play and stop requests and compares what the page was told
 * with what a fake engine was given to speak. In the table tests a row is a list of step strings:
 * run or runLate executes them one by one, drain() lets the queued page calls arrive, and
 * pageCalls turns those calls into short lines to compare. One table uses an engine that reports
 * at once, the other an engine whose state reports wait until a step delivers them. The remaining
 * tests call ReaderSpeech or SpeechSynthesizer directly, for the JSON sent to the page, the rate,
 * closing and the choice of engine.
 */
#include "FakeSpeech.h"
#include "ReaderHandlersFixture.h"
#include "TestMain.h"

#include "platform/SpeechSynthesizer.h"
#include "reader/ReaderSpeech.h"
#include "reader/TTSCoreHandling.h"
#include "util/Scheduler.h"

#include <QTest>

using namespace readertest;

namespace {

// A page request of a sequence; false for any other step:
//   "play <text> <source>"  PlaySpeech with that text ("-" no text, "~" a number) and source ("-" none)
//   "stop <source>"         StopSpeech
//   "stop!"                 StopSpeech whose text does not parse
bool pageRequest(ReaderSpeech &speech, const QString &step)
{
    // value() gives an empty string past the end of the list, so one-word steps such as "finish"
    // are read without a bounds check.
    const QStringList parts = step.split(u' ');
    const QString verb = parts.value(0);
    if (verb == QLatin1String("play")) {
        QVariantMap request;
        const QString text = parts.value(1);
        // Three ways to have no usable text: "~" sends a value of the wrong type, '' sends a key
        // with an empty string, and "-" leaves the key out. The rows expect '' to behave
        // differently from the other two.
        if (text == QLatin1String("~"))
            request.insert(QStringLiteral("text"), 42);
        else if (text == QLatin1String("''"))
            request.insert(QStringLiteral("text"), QString(""));
        else if (text != QLatin1String("-"))
            request.insert(QStringLiteral("text"), text);
        // Only "-" leaves the source out. A step that ends before its source, such as "play A",
        // would send an empty string as source, which is not the same request.
        if (parts.value(2) != QLatin1String("-"))
            request.insert(QStringLiteral("source"), parts.value(2));
        speech.playTTSWithString(request);
    } else if (verb == QLatin1String("stop")) {
        QVariantMap request;
        if (parts.value(1) != QLatin1String("-"))
            request.insert(QStringLiteral("source"), parts.value(1));
        // A stop travels as JSON text where a play passes a map. "stop -" therefore sends an empty
        // object, which parses, unlike the text of "stop!".
        speech.stopTTSAudioWithText(QString::fromUtf8(QJsonDocument::fromVariant(request).toJson()));
    } else if (verb == QLatin1String("stop!")) {
        speech.stopTTSAudioWithText(QStringLiteral("{not json"));
    } else {
        // Tells run and runLate that the step is theirs to handle. A word that they don't know
        // either does nothing.
        return false;
    }
    return true;
}

// A step of a sequence: a page request, or
//   "finish", "fail"        the engine ends the speech, or fails
void run(ReaderSpeech &speech, fake::Speech &engine, const QString &step)
{
    if (pageRequest(speech, step))
        return;
    if (step == QLatin1String("finish"))
        engine.finish();
    else if (step == QLatin1String("fail"))
        engine.fail();
}

// A step of a sequence against an engine whose reports come late: a page
// request, or
//   "reports"  the engine's waiting state reports arrive
//   "end"      the text being spoken comes to its end (reported later)
//   "lost"     the waiting reports never arrive
//   "wait"     the synthesizer's wait for a report that does not come passes
void runLate(ReaderSpeech &speech, fake::LateSpeechEngine &engine, const QString &step)
{
    if (pageRequest(speech, step))
        return;
    if (step == QLatin1String("reports"))
        engine.deliver();
    else if (step == QLatin1String("end"))
        engine.finish();
    else if (step == QLatin1String("lost"))
        engine.dropWaitingReports();
    else if (step == QLatin1String("wait"))
        Scheduler::shared().advance(SpeechSynthesizer::EngineSettleMs);
}

// "playSpeaker s1" / "stopSpeaker -" for each page call, checking its body.
QStringList pageCalls(const PageProbe &page)
{
    QStringList out;
    for (const PageProbe::Call &call : page.calls()) {
        const QVariantMap object = json(call.text).value(QStringLiteral("object")).toMap();
        // The key's presence is tested, not its value, so a source sent as an empty string stays
        // distinguishable from no source, shown as "-".
        QString line = call.function + u' ' + (object.contains(QStringLiteral("source")) ? object.value(QStringLiteral("source")).toString() : QStringLiteral("-"));
        // A wrong body or thread is written into the line instead of asserted here: the caller's
        // QCOMPARE then fails and shows the text, and QCOMPARE itself can't be used in a function
        // that returns a value.
        if (object.value(QStringLiteral("code")) != QLatin1String("200") || object.value(QStringLiteral("diagMessage")) != QLatin1String("Success"))
            line += QStringLiteral(" BAD:") + call.text;
        if (!call.onMainThread)
            line += QStringLiteral(" OFF-MAIN");
        out << line;
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first, to supply the
// rows for the slot of the same name.
class ReaderSpeechTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        startCore();
        drain();
    }

    void sequences_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("spoken");

        QTest::newRow("first request speaks and reports its source")
            << QStringList{"play Hello s1"} << QStringList{"playSpeaker s1"} << QStringList{"Hello"};
        // B arrives while A is being read, so the stop carries A's source s1, and only then does
        // s2 start.
        QTest::newRow("new text while speaking: the old source stops, the new one plays")
            << QStringList{"play A s1", "play B s2"} << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2"}
            << QStringList{"A", "B"};
        QTest::newRow("same text while speaking starts over")
            << QStringList{"play A s1", "play A s2"} << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2"}
            << QStringList{"A", "A"};
        // The finish reports s1. The second A matches the text still remembered, so it only
        // reports a stop with its own source s2 and clears the way for the third, which speaks: A
        // reaches the engine twice for three requests.
        QTest::newRow("after it ended, the same text acts as a stop, the next speaks")
            << QStringList{"play A s1", "finish", "play A s2", "play A s3"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "stopSpeaker s2", "playSpeaker s3"} << QStringList{"A", "A"};
        // Both calls of the last request carry s2, because s1 was already reported when A
        // finished.
        QTest::newRow("after it ended, another text stops and speaks")
            << QStringList{"play A s1", "finish", "play B s2"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "stopSpeaker s2", "playSpeaker s2"} << QStringList{"A", "B"};
        QTest::newRow("no text: nothing spoken, stopSpeaker")
            << QStringList{"play - s1"} << QStringList{"stopSpeaker s1"} << QStringList{};
        QTest::newRow("a text that is not a string counts as missing")
            << QStringList{"play ~ s1"} << QStringList{"stopSpeaker s1"} << QStringList{};
        // The empty string does reach the engine, twice. As it is not remembered, the second
        // request has no stopSpeaker s2 before its playSpeaker, unlike the row above where another
        // text follows a finished one.
        QTest::newRow("empty text reports playing but is no current text")
            << QStringList{"play '' s1", "finish", "play '' s2"} << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2"}
            << QStringList{"", ""};
        QTest::newRow("stop while speaking carries the stop's source, once")
            << QStringList{"play A s1", "stop s2"} << QStringList{"playSpeaker s1", "stopSpeaker s2"} << QStringList{"A"};
        QTest::newRow("a stop that does not parse stops without source")
            << QStringList{"play A s1", "stop!"} << QStringList{"playSpeaker s1", "stopSpeaker -"} << QStringList{"A"};
        QTest::newRow("stop before any play: nothing")
            << QStringList{"stop s1", "stop!"} << QStringList{} << QStringList{};
        // Unlike after a finish, the next request is treated as if A were still being read: s1 is
        // reported stopped a second time, then A starts over with s2.
        QTest::newRow("an engine error reports stopSpeaker and keeps the text")
            << QStringList{"play A s1", "fail", "play A s2"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "stopSpeaker s1", "playSpeaker s2"} << QStringList{"A", "A"};
        QTest::newRow("a request without source reports none")
            << QStringList{"play A -"} << QStringList{"playSpeaker -"} << QStringList{"A"};
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, spoken);
        // Declared before speech, so it is destroyed after it and is still there while speech
        // shuts down.
        fake::Speech engine;
        PageProbe page;
        ReaderSpeech speech(page.factory());
        for (const QString &step : steps) {
            const int before = page.count();
            run(speech, engine, step);
            QCOMPARE(page.count(), before); // never inside the request's own call
        }
        // Drained once, after the last step, so this also checks that calls piled up over several
        // requests arrive in the order they were made.
        drain();
        QCOMPARE(pageCalls(page), calls);
        QCOMPARE(engine.spoken(), spoken);
        // Later requests reuse the synthesizer of the first; a row that speaks nothing may make
        // none.
        QVERIFY(engine.made() <= 1);
    }

    // The desktop's engines report a stopped text's end after the next text
    // was asked for: that report ends nothing; each text's own end reports
    // once, with its source.
    void lateEngineReports_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("spoken");
        QTest::addColumn<bool>("speaking"); // at the end

        // B is handed to the engine only after A's end has arrived, yet the page hears playSpeaker
        // s2 at the request. That is why two deliveries are needed before B is being read.
        QTest::newRow("new text while one is read: the stopped one's end comes late")
            << QStringList{"play A s1", "reports", "play B s2", "reports", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2"} << QStringList{"A", "B"} << true;
        QTest::newRow("then the new text's own end")
            << QStringList{"play A s1", "reports", "play B s2", "reports", "reports", "end", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2", "stopSpeaker s2"} << QStringList{"A", "B"} << false;
        QTest::newRow("every report late, after both requests")
            << QStringList{"play A s1", "play B s2", "reports", "reports", "end", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2", "stopSpeaker s2"} << QStringList{"A", "B"} << false;
        // B is replaced while it still waits for A's end, so the engine never gets it: spoken is
        // A, C. The page still sees a matching play and stop for s2.
        QTest::newRow("three texts in a row")
            << QStringList{"play A s1", "reports", "play B s2", "play C s3", "reports", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2", "stopSpeaker s2", "playSpeaker s3"}
            << QStringList{"A", "C"} << true;
        // The stop also cancels the waiting B. A's late end must not start it, so spoken stays at
        // A and nothing is speaking.
        QTest::newRow("stopped while the new text waits for the engine")
            << QStringList{"play A s1", "reports", "play B s2", "stop s3", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2", "stopSpeaker s3"} << QStringList{"A"} << false;
        // With A's end dropped, only the passing of EngineSettleMs lets B start; without that
        // limit B would wait forever.
        QTest::newRow("a stopped text's end that never comes: the new one goes after the wait")
            << QStringList{"play A s1", "reports", "play B s2", "lost", "wait", "reports", "end", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "playSpeaker s2", "stopSpeaker s2"} << QStringList{"A", "B"} << false;
        // A has already ended when B is asked for, so B needs no wait and a single delivery is
        // enough.
        QTest::newRow("a text read to its end, then the next")
            << QStringList{"play A s1", "reports", "end", "reports", "play B s2", "reports"}
            << QStringList{"playSpeaker s1", "stopSpeaker s1", "stopSpeaker s2", "playSpeaker s2"} << QStringList{"A", "B"} << true;
    }

    void lateEngineReports()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, spoken);
        QFETCH(bool, speaking);
        // Time moves only when a "wait" step advances it, so the settle time passes without a real
        // delay and can't run out by itself on a slow machine.
        Scheduler::shared().useManualClock();
        fake::LateSpeechEngine engine;
        PageProbe page;
        ReaderSpeech speech(page.factory());
        for (const QString &step : steps) {
            const int before = page.count();
            runLate(speech, engine, step);
            QCOMPARE(page.count(), before); // never inside the request's own call
            // Drained after every step, so that work queued by a delivered report is done before
            // the next step acts on it.
            drain();
        }
        QCOMPARE(pageCalls(page), calls);
        QCOMPARE(engine.spoken(), spoken);
        // The handler exists only from the first play on, hence the null check before asking it.
        QCOMPARE(speech.ttsHandler() && speech.ttsHandler()->synth().isSpeaking(), speaking);
    }

    void sourceComesBackAsItWasSent()
    {
        // The source may be any JSON value, not just a string: a nested list, a boolean and a null
        // must survive the round trip.
        const QVariantMap source{{"page", 12}, {"ids", QVariantList{"a", true, QVariant::fromValue(nullptr)}}};
        const QString text = ReaderSpeech::createJSONObjectForTTSWithCode("200", "Success", QVariant(source));
        // Holds for compact JSON only; the indented form would contain both line breaks and a
        // space after the colons.
        QVERIFY(!text.contains(u'\n') && !text.contains(QStringLiteral(": ")));
        QCOMPARE(json(text).value("object").toMap().value("source").toMap(), source);
        // Without a source the key is left out altogether instead of being sent as null. The keys
        // compare in this order because a QVariantMap sorts them.
        QCOMPARE(json(ReaderSpeech::createJSONObjectForTTSWithCode("200", "Success", std::nullopt)).value("object").toMap().keys(),
                 (QStringList{"code", "diagMessage"}));
    }

    void synthesizerIsMadeOnceAt130WordsPerMinute()
    {
        fake::Speech engine;
        PageProbe page;
        ReaderSpeech speech(page.factory());
        QVERIFY(!speech.ttsHandler());
        speech.playTTSWithString({{"text", "A"}});
        speech.playTTSWithString({{"text", "B"}});
        // A single entry for two plays shows that the rate is set when the synthesizer is made,
        // not for each text.
        QCOMPARE(engine.rates(), QList<double>{130.0});
    }

    void closingStopsAtOnce()
    {
        fake::Speech engine;
        PageProbe page;
        ReaderSpeech speech(page.factory());
        speech.playTTSWithString({{"text", "A"}, {"source", "s1"}});
        speech.closeSpeech();
        // Checked before drain(): the engine is silent and the handler gone as soon as closeSpeech
        // returns. Only the page's stopSpeaker, with the source of the text being read, comes
        // later.
        QVERIFY(!engine.isSpeaking());
        QVERIFY(!speech.ttsHandler());
        drain();
        QCOMPARE(pageCalls(page), (QStringList{"playSpeaker s1", "stopSpeaker s1"}));
    }

    void engineChoiceAndRate_data()
    {
        QTest::addColumn<QStringList>("engines");
        QTest::addColumn<bool>("soundServer");
        QTest::addColumn<QString>("chosen");
        // The preference is fixed and does not follow the order of the list: flite wins although
        // speechd comes first.
        QTest::newRow("flite first") << QStringList{"speechd", "flite"} << true << "flite";
        QTest::newRow("flite without sound") << QStringList{"flite"} << false << "flite";
        QTest::newRow("speechd with a sound server") << QStringList{"speechd"} << true << "speechd";
        // An empty name means that no engine is usable.
        QTest::newRow("speechd hangs without one") << QStringList{"speechd"} << false << "";
        QTest::newRow("none") << QStringList{} << true << "";
    }

    void engineChoiceAndRate()
    {
        QFETCH(QStringList, engines);
        QFETCH(bool, soundServer);
        QFETCH(QString, chosen);
        QCOMPARE(SpeechSynthesizer::chooseEngine(engines, soundServer), chosen);
        // The scale has its middle, 0, at 180 words per minute. The reader's 130 lies below it
        // without reaching the lower end, and 1000 is held at the upper limit of 1.
        QVERIFY(SpeechSynthesizer::engineRate(130) < 0 && SpeechSynthesizer::engineRate(130) > -1);
        QCOMPARE(SpeechSynthesizer::engineRate(180), 0.0);
        QCOMPARE(SpeechSynthesizer::engineRate(1000), 1.0);
    }
};

TAVRIX_TEST(ReaderSpeechTest)

#include "SpeechTest.moc"
