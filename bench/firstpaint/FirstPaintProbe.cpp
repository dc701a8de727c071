// A generic Qt plugin for the start-up benchmark: loaded into any Qt
// program by QT_QPA_GENERIC_PLUGINS=firstpaint, it prints "painted" on the
// standard output once the first window has been painted and flushed, so
// the benchmark times the program as it is built, without a hook in it.
// With FIRSTPAINT_CLASS set, only the paint of a widget of that class (or
// one derived from it) counts: a later screen of the program. Only a paint
// while a window is exposed counts. FIRSTPAINT_VERBOSE names the painted
// class on the error output.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QGuiApplication>
#include <QWindow>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

class FirstPaint : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A paint while no window is on screen (into an image, say) is not
        // one the user sees.
        if (!m_seen && event->type() == QEvent::Paint && (m_class.isEmpty() || watched->inherits(m_class.constData()))
            && anyWindowExposed()) {
            if (qEnvironmentVariableIsSet("FIRSTPAINT_VERBOSE"))
                std::fprintf(stderr, "firstpaint: %s painted\n", watched->metaObject()->className());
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
    static bool anyWindowExposed()
    {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *window) { return window->isExposed(); });
    }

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
