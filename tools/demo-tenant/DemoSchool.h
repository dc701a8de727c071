#pragma once

#include "FakeAnnotations.h"
#include "FakeExternalTools.h"
#include "FakeNotifications.h"
#include "FakePlayerService.h"
#include "FakeReaderEngine.h"
#include "FakeReaderThemes.h"
#include "FakeRecordingsService.h"
#include "FakeStatements.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace demo {

// The demo school: a tenant on 127.0.0.1 with a learner and a teacher, each
// assigned one product of every kind the client opens (a book for the
// reader page with its reader theme, a PDF, a song, a film, a link, a web
// game and an external tool), a folder of two products for everyone, filter
// categories, notifications, reader configuration, and the annotation,
// recordings, learning-statement and player services. What the client sends
// is kept for as long as the school runs, so a second sign-in sees it.
class School
{
public:
    // The products, by id.
    struct Ids
    {
        QString book, document, song, film, link, game, tool;
        QStringList all() const { return {book, document, song, film, link, game, tool}; }
    };
    static Ids learnerProducts();
    static Ids teacherProducts();
    static QString folder();          // in everyone's "My Resources"
    static QStringList folderProducts();
    static QString readerTheme();     // the books' reader theme
    static QString subjectCategory(); // the filter category every product names
    static QString subjectOf(const QString &productId);

    static QString learner() { return QStringLiteral("learner"); } // the password is the same
    static QString teacher() { return QStringLiteral("teacher"); }
    static QString schoolName() { return QStringLiteral("Demo School"); }

    School();
    ~School(); // stops the servers
    School(const School &) = delete;
    School &operator=(const School &) = delete;

    // Listens on 127.0.0.1 and fills the school; false when it cannot listen.
    bool start();

    // What TAVRIX_CONFIG_ENDPOINT should hold.
    QString configurationEndpoint() const;
    // One line for people: the endpoint, the school and its users.
    QString summary() const;

    fake::TenantServer &server() { return m_server; }
    fake::Tenant &tenant() { return *m_tenant; }
    fake::TenantAnnotations &annotations() { return *m_annotations; }
    fake::TenantNotifications &notifications() { return *m_notifications; }
    fake::RecordingsService &recordings() { return *m_recordings; }
    fake::StatementReceiver &statements() { return *m_statements; }
    fake::PlayerService &player() { return *m_player; }

private:
    void addUsers();
    void addProducts();
    void addServices();

    fake::TenantServer m_server;
    fake::TenantServer m_playerServer;
    std::unique_ptr<fake::Tenant> m_tenant;
    std::unique_ptr<fake::ReaderThemes> m_themes;
    std::unique_ptr<fake::ReaderEngine> m_engine;
    std::unique_ptr<fake::TenantAnnotations> m_annotations;
    std::unique_ptr<fake::TenantNotifications> m_notifications;
    std::unique_ptr<fake::RecordingsService> m_recordings;
    std::unique_ptr<fake::StatementReceiver> m_statements;
    std::unique_ptr<fake::TenantExternalTools> m_tools;
    std::unique_ptr<fake::PlayerService> m_player;
};

} // namespace demo
