#pragma once

#include "ConnectionGuard.h"
#include "Sessions.h"
#include "SignedCalls.h"
#include "onair/SiteState.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QThreadPool>
#include <QTimer>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <vector>

class QWebSocket;
class QHttpServerRequest;
class QHttpServerResponse;
class QTcpSocket;

namespace belvox {
class ConsoleUsers;
}

namespace belvox::remote {

class HttpFront;

// What a district's console shows: every site of the server, as the monitor last read them.
class DistrictView : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QJsonObject snapshot() const = 0;
    // Orders the emergency on or off at the chosen sites of the district (every site: an empty
    // list). `done` is called on this object's thread with each site's outcome
    // ({database, ok, seq, error}); a name that is not one of the district's sites is refused.
    using OrderDone = std::function<void(const QJsonArray &outcomes)>;
    virtual void orderEmergency(const QStringList &sites, bool on, const QString &by,
                                const QString &from, OrderDone done) = 0;
signals:
    void changed();
};

// The web console: the page and its files, the JSON API and the live feed over a WebSocket,
// behind users, roles and sessions. It serves one site (the SiteState of this program) or a
// district (a DistrictView). HTTPS with the configured certificate; plain HTTP only on the
// loopback address. Everything runs on the thread that made it, except the password hashing,
// which runs on a small pool of its own so that no login ever holds the scheduler.
class ConsoleServer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        QHostAddress address = QHostAddress::LocalHost;
        quint16 port = 0;
        // Empty: plain HTTP, refused unless the address is a loopback address.
        std::optional<QSslConfiguration> tls;
        qint64 sessionIdleMs = 30 * 60'000;
        ConnectionGuard::Limits limits;
        // Monotonic milliseconds; tests give a clock of their own.
        std::function<qint64()> clock;
        QString siteName;
        // Where a district's console records who did what (a site's goes to its as-run log
        // through SiteState).
        std::function<void(const SiteState::Actor &, const QString &what)> audit;
        // The shared secret of signed calls (POST /api/signed); empty: refused.
        QByteArray callSecret;
        // The wall clock in seconds since 1970 for the signed calls' timestamps; tests give
        // one of their own.
        std::function<qint64()> wallSecs;
    };

    ConsoleServer(ConsoleUsers &users, SiteState *site, DistrictView *district, Options options,
                  QObject *parent = nullptr);
    ~ConsoleServer() override;

    // Starts listening; the port it listens on.
    Result<quint16> start();
    quint16 port() const { return m_port; }
    bool secure() const { return m_options.tls.has_value(); }
    QString url() const;

    Sessions &sessions() { return m_sessions; }
    ConnectionGuard &guard() { return *m_guard; }
    int liveClients() const { return int(m_live.size()); }

    // Handled by HttpFront.
    void handle(const QHttpServerRequest &request, QTcpSocket *socket);

signals:
    // A line for the window's status or standard error (started, refused to start).
    void notice(const QString &text);

private:
    struct Reply;
    struct Caller;
    Reply route(const QHttpServerRequest &request, QTcpSocket *socket, bool *handledLater);
    Reply staticFile(const QString &path) const;
    Reply login(const QHttpServerRequest &request, QTcpSocket *socket, bool *handledLater);
    Reply siteAction(const QString &path, const QJsonObject &body, const Caller &caller);
    Reply usersAction(const QString &path, const QJsonObject &body, const Caller &caller);
    Reply signedCall(const QHttpServerRequest &request);
    Reply districtEmergency(const QHttpServerRequest &request, QTcpSocket *socket,
                            const QJsonObject &body, const Caller &caller, bool *handledLater);
    void send(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply);
    // The answer with the headers every answer carries.
    QHttpServerResponse responseOf(const Reply &reply) const;
    // A connection whose first request opens the live feed, from the guard: its ticket and
    // origin are checked, and its socket goes to the WebSocket server (the HTTP server never
    // sees it).
    bool takeUpgrade(QTcpSocket *socket, const QByteArray &head);
    void acceptLive();
    void broadcast(const QJsonObject &message);
    void flushState();
    void flushBanner();
    void checkLiveSessions();
    QByteArray sessionCookie(const QByteArray &token, bool clear = false) const;
    void audit(const SiteState::Actor &actor, const QString &what);

    ConsoleUsers &m_users;
    QPointer<SiteState> m_site;
    QPointer<DistrictView> m_district;
    Options m_options;
    Sessions m_sessions;
    LoginThrottle m_throttle;
    SignedCalls m_signed;
    // When a refused signed call of an address was last written to the log, and how many
    // were refused since: a flood of bad calls writes a line every few seconds, not one each.
    struct Refusals
    {
        qint64 loggedAtMs = 0;
        int unlogged = 0;
    };
    QHash<QString, Refusals> m_refusedCalls;
    std::unique_ptr<ConnectionGuard> m_guard;
    std::unique_ptr<HttpFront> m_http;
    QThreadPool m_hashing;
    int m_hashesWaiting = 0;
    quint16 m_port = 0;
    struct LiveClient
    {
        std::unique_ptr<QWebSocket> socket;
        QByteArray sessionDigest;
        QString user;
    };
    std::vector<LiveClient> m_live;
    // The live feeds' WebSockets, and the sessions of those still in their handshake, by
    // ticket.
    QWebSocketServer m_webSockets;
    QHash<QString, Sessions::Session> m_upgrading;
    QTimer m_stateFlush, m_bannerFlush, m_sessionCheck;
};

} // namespace belvox::remote
