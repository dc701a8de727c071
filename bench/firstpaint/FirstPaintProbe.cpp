// A generic Qt plugin for the start-up benchmark: loaded into any Qt
// program by QT_QPA_GENERIC_PLUGINS=firstpaint, it prints "painted" on the
// standard output once the first window has been painted and flushed, so
// the benchmark times the program as it is built, without a hook in it.
// With FIRSTPAINT_CLASS set, only the paint of a widget of that class (or
// one derived from it) counts: a later screen of the program.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && (m_class.isEmpty() || watched->inherits(m_class.constData()))) {
            m_seen = true;
            // After the paint, once the event loop is back: the frame has
            // been flushed to the window.
            QTimer::singleShot(0, [] {
                std::fputs("painted\n", stdout);
                std::fflush(stdout);
                // For profiling the start alone.
                if (qEnvironmentVariableIsSet("FIRSTPAINT_EXIT"))
                    std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QByteArray m_class = qgetenv("FIRSTPAINT_CLASS");
    bool m_seen = false;
};

} // namespace

class FirstPaintPlugin : public QGenericPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "firstpaint.json")

public:
    QObject *create(const QString &, const QString &) override
    {
        auto *probe = new FirstPaint;
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

#include "FirstPaintProbe.moc"
