#pragma once

#include "FakeAnalytics.h"
#include "FakeAnnotations.h"
#include "FakeExternalTools.h"
#include "FakeNotifications.h"
#include "FakePlayerService.h"
#include "FakeProfilePictures.h"
#include "FakeReaderEngine.h"
#include "FakeReaderThemes.h"
#include "FakeRecordingsService.h"
#include "FakeStatements.h"
#include "FakeTenant.h"
#include "FakeTenantServer.h"

#include <QLockFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace demo {

// The demo school: a tenant on 127.0.0.1 with a learner and a teacher, each
// assigned one product of every kind the client opens (a book for the
// reader page with its reader theme, a PDF, a song, a film, a link, a web
// game and an external tool), a folder of two products for everyone, filter
// categories, notifications, reader configuration, the annotation,
// recordings, learning-statement, analytics, profile-picture and player
// services, and the web application the online features sign in to. What the client sends is kept for as long as the school runs, so
// a second sign-in sees it; with a state folder it is kept there too, so a
// school started later on the same folder continues where this one stopped.
class School
{
public:
    // The port the demo tenant listens on when it is free.
    static constexpr quint16 kPort = 47180;

    struct Setup
    {
        // Where the tokens issued, the annotations, recordings, statements
        // and pictures received and the notifications marked read are kept
        // between runs; empty: nowhere.
        QString stateFolder;
        // The port tried first (the player service tries the one after the
        // school's); 0, or a port another program holds: any free port.
        quint16 port = 0;
        // For stress runs, which kill the client in a book's download or
        // unpacking: every book's package also carries this many bytes of
        // incompressible filler (in files of 16 KB under "filler/"), and
        // packages are sent at most this many bytes a second. 0: neither.
        qint64 bookFillerBytes = 0;
        qint64 packageBytesPerSecond = 0;
    };
    // The folder of its own under the user's data folder.
    static QString defaultStateFolder();
    // What a school that holds `stateFolder` printed when it started (its
    // address line, then summary()), while it runs; empty when none does.
    static QStringList servingSchool(const QString &stateFolder);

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
    explicit School(const Setup &setup);
    ~School(); // stops the servers, then keeps the state once more
    School(const School &) = delete;
    School &operator=(const School &) = delete;

    // Listens on 127.0.0.1, fills the school and takes back the kept
    // state; false when it cannot listen.
    bool start();
    // Whether what clients send is kept in the state folder: false without
    // one, or while another school holds it.
    bool keepsState() const { return m_lock != nullptr; }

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
    fake::TenantProfilePictures &pictures() { return *m_pictures; }
    // Whether the school heard of the user opening the product.
    bool hasOpened(const QString &userName, const QString &productId) const;

private:
    void addUsers();
    void addProducts();
    void addServices();
    void addAnalytics();
    // The tenant's web application: its sign-in form and a page for each
    // online feature (homework, assessment, administration, account).
    void addWebApplication();
    // The state folder's "state.json" and the files it names (recordings and
    // pictures by their SHA-256).
    void loadState();
    // The player port this folder's school last served on (0: none kept).
    quint16 keptPlayerPort() const;
    void saveState();
    // Whether an answered request may have changed what is kept.
    static bool changesState(const fake::Request &request);

    Setup m_setup;
    std::unique_ptr<QLockFile> m_lock;
    std::mutex m_saveMutex;
    std::mutex m_webMutex;
    QSet<QString> m_webSessions; // the web application's, for as long as it runs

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
    std::unique_ptr<fake::TenantProfilePictures> m_pictures;
};

} // namespace demo
