#include "ui/Announcement.h"

#include "util/Scheduler.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>

namespace {

constexpr const char *kNodeName = "tavrixAnnouncement";
// Long enough for a screen reader to read the node after it showed.
constexpr qint64 kShownMs = 5000;
constexpr qsizetype kLongestText = 300;

// A node keeps its one text: a screen reader reads the name when it comes
// to the event, and two texts said in a row (a download of 30 ms, started
// and done) must each be found under their own node.
class AnnouncementInterface : public QAccessibleWidget
{
public:
    AnnouncementInterface(QWidget *node, const QString &text)
        : QAccessibleWidget(node, QAccessible::Notification)
        , m_text(text)
    {
    }

    QString text(QAccessible::Text type) const override { return type == QAccessible::Name ? m_text : QString(); }

private:
    const QString m_text;
};

} // namespace

void Announcement::say(QWidget *near, const QString &text)
{
    QWidget *window = near ? near->window() : nullptr;
    const QString said = text.simplified().left(kLongestText);
    if (!window || said.isEmpty())
        return;
    auto *node = new QWidget(window);
    node->setObjectName(QLatin1String(kNodeName));
    node->setFocusPolicy(Qt::NoFocus);
    node->setAttribute(Qt::WA_TransparentForMouseEvents);
    node->setGeometry(0, 0, 0, 0);
    QAccessible::registerAccessibleInterface(new AnnouncementInterface(node, said));
    // Coming on show is what the screen reader speaks.
    node->show();
    QPointer<QWidget> guarded(node);
    Scheduler::shared().after(kShownMs, [guarded] {
        if (guarded) {
            guarded->hide();
            guarded->deleteLater();
        }
    });
}

QWidget *Announcement::nodeOf(QWidget *near)
{
    QWidget *window = near ? near->window() : nullptr;
    const QList<QWidget *> nodes =
        window ? window->findChildren<QWidget *>(QLatin1String(kNodeName), Qt::FindDirectChildrenOnly) : QList<QWidget *>();
    return nodes.isEmpty() ? nullptr : nodes.last();
}
