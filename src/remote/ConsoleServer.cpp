/*
 * Serves the web console over HTTP, or HTTPS when given TLS, behind a ConnectionGuard. HttpFront
 * passes each request to handle, and route sends it on to one of three places: the fixed page
 * files, the signed call, or the API endpoints, which need a session cookie, a CSRF token on POSTs
 * and a role that allows the endpoint. Login and the district emergency keep a responder and
 * answer later from a callback. Live pages arrive as WebSocket upgrades through the guard's
 * handler and are matched to a session by ticket. They then get state, banner and event messages,
 * batched through zero-interval single-shot timers. Nothing listens until start succeeds.
 */
#include "ConsoleServer.h"

#include "PasswordHash.h"
#include "Roles.h"
#include "store/ConsoleUsers.h"

#include <QAbstractHttpServer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QRunnable>
#include <QSslServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QWebSocket>

// The same category ConnectionGuard declares, so refusals at the connection level and console
// actions log under one name.
Q_LOGGING_CATEGORY(lcConsole, "belvox.console")

namespace belvox::remote {

// The HTTP server proper: hands every request to the console.
class HttpFront : public QAbstractHttpServer
{
public:
    explicit HttpFront(ConsoleServer &owner) : m_owner(owner) {}
    // Exposes the protected makeResponder so ConsoleServer can build a responder for a reply it
    // writes later, after handleRequest has returned.
    static QHttpServerResponder responderFor(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        return makeResponder(request, socket);
    }

protected:
    // Returning true tells the HTTP server the request was taken; ConsoleServer::handle either
    // answers it at once or keeps a responder to answer it later.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        m_owner.handle(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

private:
    ConsoleServer &m_owner;
};

// One answer before it is written: status, body and content type, plus extra headers such as
// Set-Cookie or Retry-After that responseOf appends after its fixed headers.
struct ConsoleServer::Reply
{
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;

    static Reply json(const QJsonObject &object, int status = 200)
    {
        return {
            status, QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json", {}};
    }
    // Every API error has the shape {"error": text}, which the page shows to the operator.
    static Reply error(int status, const QString &text)
    {
        return json(QJsonObject{{QStringLiteral("error"), text}}, status);
    }
};

// The checked session and the actor used for the audit log, whose address is the request's remote
// address.
struct ConsoleServer::Caller
{
    Sessions::Session session;
    SiteState::Actor actor;
};

namespace {

// When this many logins are already hashing or queued for hashing, the next one gets 503 before
// any hash starts.
constexpr int kMaxWaitingHashes = 4;
// A live page with more than 1 MiB still unsent is closed by broadcast rather than sent more.
constexpr qint64 kMaxLiveBacklog = 1024 * 1024;
constexpr int kMaxNameLength = 64;
constexpr int kMaxPasswordBytes = MaxPasswordBytes;
// Browsers accept a __Host- cookie only with Secure, Path=/ and no Domain, which sessionCookie
// always sets.
const QByteArray kCookieName = "__Host-belvox";

// Milliseconds since the first call, read from one QElapsedTimer. It is the default clock for
// sessions, the login throttle and refusal logging when the options give none.
qint64 monotonicMs()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

// The page's files: a fixed list, never a path made from the request.
struct PageFile
{
    const char *path;
    const char *resource;
    const char *type;
};
// The site console and the district console serve different pages; staticFile picks a table by
// whether a site is present.
const PageFile kSiteFiles[] = {
    {"/", ":/console/index.html", "text/html; charset=utf-8"},
    {"/index.html", ":/console/index.html", "text/html; charset=utf-8"},
    {"/console.js", ":/console/console.js", "text/javascript; charset=utf-8"},
    {"/console.css", ":/console/console.css", "text/css; charset=utf-8"},
};
const PageFile kDistrictFiles[] = {
    {"/", ":/console/district.html", "text/html; charset=utf-8"},
    {"/index.html", ":/console/district.html", "text/html; charset=utf-8"},
    {"/district.js", ":/console/district.js", "text/javascript; charset=utf-8"},
    {"/console.js", ":/console/console.js", "text/javascript; charset=utf-8"},
    {"/console.css", ":/console/console.css", "text/css; charset=utf-8"},
};

// Which console an endpoint exists in: without a site, a Site endpoint is treated as unknown
// (404), and likewise a District endpoint without a district.
enum class Scope { Both, Site, District };

// Every endpoint of the API with the right it needs. None: open to anyone (the login).
struct Endpoint
{
    QHttpServerRequest::Method method;
    const char *path;
    std::optional<Permission> permission;
    Scope scope;
};
// A refused signed call of one address is written to the log at most this often.
constexpr qint64 kRefusalLogEveryMs = 10'000;

// route matches the path first and the method second, so a known path asked with another method
// gets 405 rather than 404.
const Endpoint kEndpoints[] = {
    {QHttpServerRequest::Method::Post, "/api/login", std::nullopt, Scope::Both},
    {QHttpServerRequest::Method::Get, "/api/session", Permission::View, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/logout", Permission::View, Scope::Both},
    {QHttpServerRequest::Method::Get, "/api/state", Permission::View, Scope::Site},
    {QHttpServerRequest::Method::Get, "/api/sites", Permission::View, Scope::District},
    {QHttpServerRequest::Method::Get, "/api/live-ticket", Permission::View, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/play", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/stop-manual", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/auto-play", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/stop-all", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/volume", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/rebuild", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/acknowledge", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/emergency", Permission::Emergency, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/announce", Permission::Control, Scope::Site},
    {QHttpServerRequest::Method::Post, "/api/district/emergency", Permission::Emergency,
     Scope::District},
    {QHttpServerRequest::Method::Get, "/api/users", Permission::Administer, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/users/add", Permission::Administer, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/users/remove", Permission::Administer, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/users/role", Permission::Administer, Scope::Both},
    {QHttpServerRequest::Method::Post, "/api/users/password", Permission::Administer, Scope::Both},
    {QHttpServerRequest::Method::Get, "/api/console", Permission::Administer, Scope::Both},
};

// Takes the first matching name=value across all Cookie headers. The '=' is part of the test, so a
// longer name that only begins with this one does not match. No cookie gives an empty array.
QByteArray cookieValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare("cookie", Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &part : value.split(';')) {
            const QByteArray item = part.trimmed();
            if (item.startsWith(name + '='))
                return item.mid(name.size() + 1);
        }
    }
    return {};
}

// Case-insensitive, first match wins; an absent header gives an empty array, which sameOrigin
// takes as no Origin at all.
QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// An Origin header, where the browser sends one, must name the host the request went to.
bool sameOrigin(const QByteArray &origin, const QByteArray &host)
{
    // A missing Origin is not a refusal; POSTs still need the CSRF token, which route checks
    // afterwards.
    if (origin.isEmpty())
        return true;
    const QUrl url(QString::fromLatin1(origin));
    QString authority = url.host();
    if (url.port() > 0)
        authority += QLatin1Char(':') + QString::number(url.port());
    return !host.isEmpty() &&
           authority.compare(QString::fromLatin1(host), Qt::CaseInsensitive) == 0;
}

// Wraps a lambda for QThreadPool, which deletes the runnable after run by default.
class HashJob : public QRunnable
{
public:
    explicit HashJob(std::function<void()> work) : m_work(std::move(work)) {}
    void run() override { m_work(); }

private:
    std::function<void()> m_work;
};

} // namespace

// Sessions, throttle and refusal logging share one clock, the injected one or monotonicMs. The
// WebSocket server is plain because it only receives sockets the guarded listener already
// accepted, with TLS already below them.
ConsoleServer::ConsoleServer(ConsoleUsers &users, SiteState *site, DistrictView *district,
                             Options options, QObject *parent)
    : QObject(parent), m_users(users), m_site(site), m_district(district),
      m_options(std::move(options)),
      m_sessions(m_options.clock ? m_options.clock : &monotonicMs, m_options.sessionIdleMs),
      m_throttle(m_options.clock ? m_options.clock : &monotonicMs), m_signed(m_options.callSecret),
      m_guard(std::make_unique<ConnectionGuard>(m_options.limits)),
      m_webSockets(QStringLiteral("belvox"), QWebSocketServer::NonSecureMode)
{
    // Only a connection's first request reaches this handler; every other request goes through
    // HttpFront.
    m_guard->setUpgradeHandler(
        [this](QTcpSocket *socket, const QByteArray &head) { return takeUpgrade(socket, head); });
    connect(&m_webSockets, &QWebSocketServer::newConnection, this, &ConsoleServer::acceptLive);
    // At most two password hashes run at once; with kMaxWaitingHashes, no more than four logins
    // are in flight.
    m_hashing.setMaxThreadCount(2);
    // Zero-interval single-shot timers batch bursts: however many changed signals arrive in one
    // pass of the event loop, restarting an active timer still gives one broadcast.
    m_stateFlush.setSingleShot(true);
    m_stateFlush.setInterval(0);
    m_bannerFlush.setSingleShot(true);
    m_bannerFlush.setInterval(0);
    connect(&m_stateFlush, &QTimer::timeout, this, &ConsoleServer::flushState);
    connect(&m_bannerFlush, &QTimer::timeout, this, &ConsoleServer::flushBanner);
    // Every 30 s, live pages whose session has ended are closed by checkLiveSessions.
    m_sessionCheck.setInterval(30'000);
    connect(&m_sessionCheck, &QTimer::timeout, this, &ConsoleServer::checkLiveSessions);
    m_sessionCheck.start();
    if (m_site) {
        connect(m_site, &SiteState::changed, &m_stateFlush, qOverload<>(&QTimer::start));
        connect(m_site, &SiteState::bannerChanged, &m_bannerFlush, qOverload<>(&QTimer::start));
        connect(m_site, &SiteState::happened, this, [this](const QJsonObject &e) {
            // What was pending goes first, so that a client sees the state an event follows.
            if (m_stateFlush.isActive())
                flushState();
            broadcast(QJsonObject{{QStringLiteral("type"), QStringLiteral("event")},
                                  {QStringLiteral("event"), e}});
        });
    }
    // A district console has no banner or events; its changes refresh the sites list through the
    // same state timer.
    if (m_district)
        connect(m_district, &DistrictView::changed, &m_stateFlush, qOverload<>(&QTimer::start));
}

ConsoleServer::~ConsoleServer()
{
    // Lets every started hash job finish before any member is destroyed.
    m_hashing.waitForDone();
    // A socket's destruction says it disconnected: nobody here listens any more.
    for (LiveClient &client : m_live)
        disconnect(client.socket.get(), nullptr, this, nullptr);
    m_live.clear();
}

QString ConsoleServer::url() const
{
    QString host = m_options.address.toString();
    if (m_options.address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (m_options.address == QHostAddress::Any || m_options.address == QHostAddress::AnyIPv4)
        host = QStringLiteral("127.0.0.1");
    return QStringLiteral("%1://%2:%3/")
        .arg(secure() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port);
}

Result<quint16> ConsoleServer::start()
{
    // Logins are checked with libsodium hashes, so without it the server does not start.
    if (!password::available())
        return Failure{QStringLiteral("libsodium cannot be initialised")};
    // Without TLS, only a loopback address may be listened on.
    if (!m_options.tls && !m_options.address.isLoopback())
        return Failure{QStringLiteral("plain HTTP is only served on 127.0.0.1; give the console "
                                      "a certificate to listen on %1")
                           .arg(m_options.address.toString())};
    m_http = std::make_unique<HttpFront>(*this);
    QTcpServer *listener = nullptr;
    if (m_options.tls) {
        // The listener is a child of the HTTP front and goes away with m_http.
        auto *ssl = new GuardedSslServer(*m_guard, m_http.get());
        ssl->setSslConfiguration(*m_options.tls);
        listener = ssl;
    } else {
        listener = new GuardedTcpServer(*m_guard, m_http.get());
    }
    // This caps QTcpServer's own queue. The guarded servers override the pending-connection calls,
    // so the HTTP server takes sockets from their ready queue instead.
    listener->setMaxPendingConnections(64);
    // With port 0 the system picks a free port; serverPort reports the one chosen, and that is
    // what start returns.
    if (!listener->listen(m_options.address, m_options.port))
        return Failure{QStringLiteral("cannot listen on %1:%2: %3")
                           .arg(m_options.address.toString())
                           .arg(m_options.port)
                           .arg(listener->errorString())};
    // Bound only after listen succeeds. For TLS, this connects the HTTP server's slot after the
    // one GuardedSslServer's constructor connected, the order that constructor relies on.
    m_http->bind(listener);
    m_port = listener->serverPort();
    qCInfo(lcConsole).noquote() << "the web console listens on" << url();
    return m_port;
}

void ConsoleServer::handle(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Login and the district emergency set later and answer after this returns; then nothing is
    // sent here.
    bool later = false;
    const Reply reply = route(request, socket, &later);
    if (!later)
        send(request, socket, reply);
}

void ConsoleServer::audit(const SiteState::Actor &actor, const QString &what)
{
    // With a site, only its own log records the action. Otherwise the audit callback, if one was
    // given, and the console log both get it.
    if (m_site) {
        m_site->logConsoleAction(actor, what);
        return;
    }
    if (m_options.audit)
        m_options.audit(actor, what);
    qCInfo(lcConsole).noquote() << actor.user << actor.address << what;
}

// Clearing sends an empty value with Max-Age=0 so the browser drops the cookie; the other
// attributes stay the same, as a __Host- cookie needs.
QByteArray ConsoleServer::sessionCookie(const QByteArray &token, bool clear) const
{
    QByteArray cookie = kCookieName + '=' + (clear ? QByteArray() : token) +
                        "; Path=/; HttpOnly; Secure; SameSite=Strict";
    if (clear)
        cookie += "; Max-Age=0";
    return cookie;
}

void ConsoleServer::send(const QHttpServerRequest &request, QTcpSocket *socket, const Reply &reply)
{
    responseOf(reply).write(HttpFront::responderFor(request, socket));
}

QHttpServerResponse ConsoleServer::responseOf(const Reply &reply) const
{
    // Every reply gets no-store and the same restrictive headers. Strict-Transport-Security is
    // added only over TLS, for one year (31536000 s).
    QHttpServerResponse response(reply.contentType, reply.body,
                                 QHttpServerResponse::StatusCode(reply.status));
    response.setHeader("Cache-Control", "no-store");
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy",
                       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
                       "connect-src 'self'; base-uri 'none'; form-action 'self'; "
                       "frame-ancestors 'none'");
    if (secure())
        response.setHeader("Strict-Transport-Security", "max-age=31536000");
    // addHeader appends, so each extra header is kept beside those set above.
    for (const auto &[name, value] : reply.headers)
        response.addHeader(name, value);
    return response;
}

ConsoleServer::Reply ConsoleServer::staticFile(const QString &path) const
{
    auto serve = [&path](const auto &files) -> std::optional<Reply> {
        for (const PageFile &f : files) {
            if (path != QLatin1String(f.path))
                continue;
            QFile file(QLatin1String(f.resource));
            // A listed file missing from the resources is reported as 500, not 404.
            if (!file.open(QIODevice::ReadOnly))
                return Reply::error(500, QStringLiteral("页面文件缺失"));
            return Reply{200, file.readAll(), f.type, {}};
        }
        return std::nullopt;
    };
    const std::optional<Reply> found = m_site ? serve(kSiteFiles) : serve(kDistrictFiles);
    // Unknown paths get a plain-text 404, not JSON, as they are page requests.
    return found ? *found : Reply{404, "没有这个页面", "text/plain; charset=utf-8", {}};
}

ConsoleServer::Reply ConsoleServer::route(const QHttpServerRequest &request, QTcpSocket *socket,
                                          bool *later)
{
    const QString path = request.url().path();
    const auto method = request.method();
    // Paths over 256 characters are refused before any matching. The next check refuses
    // backslashes, NUL, a path not starting with '/' and any "..", even inside a name.
    if (path.size() > 256)
        return Reply::error(414, QStringLiteral("地址太长"));
    if (path.contains(QLatin1String("..")) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)) || !path.startsWith(QLatin1Char('/')))
        return Reply::error(400, QStringLiteral("地址无效"));

    // Everything outside /api/ is a page: only GET and HEAD, and only paths in the tables.
    if (!path.startsWith(QLatin1String("/api/"))) {
        if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head)
            return Reply::error(405, QStringLiteral("不允许的请求方法"));
        return staticFile(path);
    }

    // Alarm panels sign their calls instead of logging in.
    if (path == QLatin1String("/api/signed") && m_site) {
        // Signed calls take no cookie, CSRF token or origin check; m_signed's check of the
        // signature stands in for them. Without a site, /api/signed falls through to the table,
        // where it is unknown.
        if (method != QHttpServerRequest::Method::Post)
            return Reply::error(405, QStringLiteral("不允许的请求方法"));
        return signedCall(request);
    }

    const Endpoint *endpoint = nullptr;
    bool pathKnown = false;
    // Worked: GET /api/play on a site console finds the path, so pathKnown is set, but no entry
    // has that method, so the answer is 405.
    for (const Endpoint &e : kEndpoints) {
        if (path != QLatin1String(e.path))
            continue;
        if ((e.scope == Scope::Site && !m_site) || (e.scope == Scope::District && !m_district))
            continue;
        pathKnown = true;
        if (e.method == method)
            endpoint = &e;
    }
    if (!pathKnown)
        return Reply::error(404, QStringLiteral("没有这个接口"));
    if (!endpoint)
        return Reply::error(405, QStringLiteral("不允许的请求方法"));

    // Every POST changes something and must pass the origin check; GETs only read.
    const bool changes = method == QHttpServerRequest::Method::Post;
    if (changes && !sameOrigin(headerValue(request, "origin"), headerValue(request, "host")))
        return Reply::error(403, QStringLiteral("请求来自其他网站，已拒绝"));

    QJsonObject body;
    if (changes) {
        // An empty body is allowed and leaves body empty; a non-empty one must be declared as JSON
        // and parse to an object.
        const QByteArray raw = request.body();
        if (!raw.isEmpty()) {
            if (!headerValue(request, "content-type").toLower().startsWith("application/json"))
                return Reply::error(415, QStringLiteral("请求内容应为 JSON"));
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                return Reply::error(400, QStringLiteral("请求的内容不是有效的 JSON 对象"));
            body = doc.object();
        }
    }

    // Only login has no permission; it parses its own body and answers later.
    if (!endpoint->permission)
        return login(request, socket, later);

    // The session comes from the cookie alone; a missing or unknown cookie gives 401.
    const std::optional<Sessions::Session> session =
        m_sessions.use(cookieValue(request, kCookieName));
    if (!session)
        return Reply::error(401, QStringLiteral("请先登录"));
    // POSTs also need the session's CSRF token in X-CSRF-Token, compared by password::sameToken.
    if (changes && !password::sameToken(headerValue(request, "x-csrf-token"), session->csrf))
        return Reply::error(403, QStringLiteral("缺少或错误的 CSRF 令牌，请刷新页面"));
    if (!roles::allows(session->role, *endpoint->permission))
        return Reply::error(
            403, QStringLiteral("您的角色（%1）不能执行此操作").arg(roles::title(session->role)));
    const Caller caller{*session, {session->user, request.remoteAddress().toString()}};

    // Returns the CSRF token, so a page reloaded with its cookie can learn the token again.
    if (path == QLatin1String("/api/session"))
        return Reply::json({{QStringLiteral("user"), session->user},
                            {QStringLiteral("role"), session->role},
                            {QStringLiteral("roleTitle"), roles::title(session->role)},
                            {QStringLiteral("csrf"), QString::fromLatin1(session->csrf)},
                            {QStringLiteral("site"), m_options.siteName}});
    // The session is closed before the audit, and the reply clears the cookie.
    if (path == QLatin1String("/api/logout")) {
        m_sessions.close(cookieValue(request, kCookieName));
        audit(caller.actor, QStringLiteral("退出登录"));
        Reply r = Reply::json({{QStringLiteral("ok"), true}});
        r.headers.append({"Set-Cookie", sessionCookie({}, true)});
        return r;
    }
    if (path == QLatin1String("/api/state"))
        return Reply::json(m_site->snapshot());
    if (path == QLatin1String("/api/sites"))
        return Reply::json(m_district->snapshot());
    if (path == QLatin1String("/api/live-ticket"))
        return Reply::json({{QStringLiteral("ticket"), QString::fromLatin1(m_sessions.ticketFor(
                                                           cookieValue(request, kCookieName)))}});
    if (path == QLatin1String("/api/district/emergency"))
        return districtEmergency(request, socket, body, caller, later);
    // Every /api/users endpoint comes here; usersAction tells them apart by the path's ending.
    if (path.startsWith(QLatin1String("/api/users")))
        return usersAction(path, body, caller);
    if (path == QLatin1String("/api/console"))
        return Reply::json(
            {{QStringLiteral("url"), url()},
             {QStringLiteral("secure"), secure()},
             {QStringLiteral("sessionMinutes"), double(m_sessions.idleMs()) / 60'000.0},
             {QStringLiteral("connections"), m_guard->open()},
             {QStringLiteral("liveClients"), liveClients()},
             {QStringLiteral("refused"), m_guard->refused()}});
    // Only the site control endpoints are left at this point.
    return siteAction(path, body, caller);
}

ConsoleServer::Reply ConsoleServer::siteAction(const QString &path, const QJsonObject &body,
                                               const Caller &caller)
{
    const SiteState::Actor &actor = caller.actor;
    // SiteState's refusals become 409 with its own message.
    auto outcome = [](const Result<void> &done) {
        return done ? Reply::json({{QStringLiteral("ok"), true}}) : Reply::error(409, done.error());
    };
    if (path == QLatin1String("/api/play")) {
        const QJsonValue iid = body.value(QStringLiteral("iid"));
        if (!iid.isDouble())
            return Reply::error(400, QStringLiteral("缺少节目编号 iid"));
        return outcome(m_site->playNow(iid.toInt(), actor));
    }
    if (path == QLatin1String("/api/stop-manual")) {
        m_site->stopManualPlay(actor);
        return outcome({});
    }
    if (path == QLatin1String("/api/auto-play")) {
        const QJsonValue on = body.value(QStringLiteral("on"));
        if (!on.isBool())
            return Reply::error(400, QStringLiteral("缺少 on（true 或 false）"));
        return outcome(m_site->setAutoPlay(on.toBool(), actor));
    }
    if (path == QLatin1String("/api/stop-all")) {
        m_site->stopAll(actor);
        return outcome({});
    }
    if (path == QLatin1String("/api/volume")) {
        const QJsonValue position = body.value(QStringLiteral("position"));
        if (!position.isDouble())
            return Reply::error(400, QStringLiteral("缺少音量位置 position"));
        // toInt(-1) turns a position that is not a whole number, such as 2.5, into -1. A refused
        // volume is answered 400 rather than 409.
        const Result<void> done = m_site->setVolume(position.toInt(-1), actor);
        return done ? outcome(done) : Reply::error(400, done.error());
    }
    if (path == QLatin1String("/api/rebuild"))
        return outcome(m_site->rebuild(actor));
    if (path == QLatin1String("/api/acknowledge")) {
        m_site->acknowledgeFailures(actor);
        return outcome({});
    }
    if (path == QLatin1String("/api/emergency")) {
        const QJsonValue on = body.value(QStringLiteral("on"));
        if (!on.isBool())
            return Reply::error(400, QStringLiteral("缺少 on（true 启动，false 解除）"));
        const QString how = QStringLiteral("远程控制台");
        return outcome(on.toBool() ? m_site->startEmergency(actor, how)
                                   : m_site->endEmergency(actor, how));
    }
    if (path == QLatin1String("/api/announce")) {
        const QJsonValue text = body.value(QStringLiteral("text"));
        if (!text.isString())
            return Reply::error(400, QStringLiteral("缺少播报文字 text"));
        // A missing or non-integral priority is 0; a refused announcement is a 400.
        const Result<void> done =
            m_site->announce(text.toString(), body.value(QStringLiteral("priority")).toInt(0),
                             actor, QStringLiteral("远程控制台"));
        return done ? outcome(done) : Reply::error(400, done.error());
    }
    return Reply::error(404, QStringLiteral("没有这个接口"));
}

ConsoleServer::Reply ConsoleServer::signedCall(const QHttpServerRequest &request)
{
    const QByteArray body = request.body();
    // Wall-clock seconds, injectable, are used for the timestamp check; the monotonic clock below
    // only paces the log.
    const qint64 now =
        m_options.wallSecs ? m_options.wallSecs() : QDateTime::currentSecsSinceEpoch();
    SiteState::Actor actor{QStringLiteral("签名调用"), request.remoteAddress().toString()};
    // Without a shared secret, every signed call is refused with 403.
    if (!m_signed.enabled())
        return Reply::error(403, QStringLiteral("签名调用未启用：没有设置共享密钥"));
    if (const Result<void> taken =
            m_signed.check(headerValue(request, "x-belvox-timestamp"),
                           headerValue(request, "x-belvox-signature"), body, now);
        !taken) {
        const qint64 nowMs = m_options.clock ? m_options.clock() : monotonicMs();
        Refusals &refusals = m_refusedCalls[actor.address];
        // Per address, a loggedAtMs of 0 means never logged. Worked: refusals at 5 s, 8 s, 12 s
        // and 16 s log at 5 s, count two in between, and log at 16 s adding that two came before.
        if (refusals.loggedAtMs == 0 || nowMs - refusals.loggedAtMs >= kRefusalLogEveryMs) {
            QString line = QStringLiteral("签名调用被拒绝：") + taken.error();
            if (refusals.unlogged > 0)
                line += QStringLiteral("（此前另有 %1 次被拒绝）").arg(refusals.unlogged);
            audit(actor, line);
            refusals = {nowMs, 0};
        } else {
            ++refusals.unlogged;
        }
        // Past 1000 addresses the whole table is dropped, bounding its size at the cost of a few
        // extra log lines.
        if (m_refusedCalls.size() > 1000)
            m_refusedCalls.clear();
        return Reply::error(401, taken.error());
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return Reply::error(400, QStringLiteral("请求的内容不是有效的 JSON 对象"));
    const QJsonObject call = doc.object();
    // The caller's own name (a panel, a building), shown in the log beside the address.
    const QString caller = call.value(QStringLiteral("caller")).toString().left(64).trimmed();
    if (!caller.isEmpty())
        actor.user = QStringLiteral("签名调用 %1").arg(caller);
    const QString action = call.value(QStringLiteral("action")).toString();
    const QString how = QStringLiteral("签名调用");
    auto outcome = [](const Result<void> &done) {
        return done ? Reply::json({{QStringLiteral("ok"), true}}) : Reply::error(409, done.error());
    };
    // The action names only start, end or announce; anything else, or none, is a 400.
    if (action == QLatin1String("start"))
        return outcome(m_site->startEmergency(actor, how));
    if (action == QLatin1String("end"))
        return outcome(m_site->endEmergency(actor, how));
    if (action == QLatin1String("announce")) {
        const Result<void> done =
            m_site->announce(call.value(QStringLiteral("text")).toString(),
                             call.value(QStringLiteral("priority")).toInt(0), actor, how);
        return done ? outcome(done) : Reply::error(400, done.error());
    }
    return Reply::error(400, QStringLiteral("action 应为 start、end 或 announce"));
}

ConsoleServer::Reply ConsoleServer::districtEmergency(const QHttpServerRequest &request,
                                                      QTcpSocket *socket, const QJsonObject &body,
                                                      const Caller &caller, bool *later)
{
    const QJsonValue on = body.value(QStringLiteral("on"));
    if (!on.isBool())
        return Reply::error(400, QStringLiteral("缺少 on（true 启动，false 解除）"));
    QStringList sites;
    // With all: true, any sites value is ignored and an empty list goes to orderEmergency.
    const bool all = body.value(QStringLiteral("all")).toBool(false);
    if (!all) {
        const QJsonValue chosen = body.value(QStringLiteral("sites"));
        // Up to 10,000 entries, each a string of 1 to 63 characters; duplicates are dropped in
        // order.
        if (!chosen.isArray() || chosen.toArray().isEmpty() || chosen.toArray().size() > 10'000)
            return Reply::error(400, QStringLiteral("请选择学校（sites），或全部学校（all: true）"));
        for (const QJsonValue &v : chosen.toArray()) {
            const QString name = v.toString();
            if (!v.isString() || name.isEmpty() || name.size() > 63)
                return Reply::error(400, QStringLiteral("学校的数据库名无效"));
            if (!sites.contains(name))
                sites << name;
        }
    }
    const bool start = on.toBool();
    const QString what = start ? QStringLiteral("启动紧急状态") : QStringLiteral("解除紧急状态");
    // The order is audited before it goes out, and again with the outcome once every site has
    // answered.
    audit(caller.actor,
          QStringLiteral("区县%1：%2").arg(what, all ? QStringLiteral("全部学校")
                                                   : sites.join(QStringLiteral("、"))));
    *later = true;
    // The responder is kept in a shared_ptr so the copyable callback can hold it and move it into
    // the final write.
    auto responder =
        std::make_shared<QHttpServerResponder>(HttpFront::responderFor(request, socket));
    QPointer<QTcpSocket> alive(socket);
    QPointer<ConsoleServer> self(this);
    const SiteState::Actor actor = caller.actor;
    m_district->orderEmergency(
        sites, start, actor.user, actor.address,
        [self, alive, responder, actor, what](const QJsonArray &outcomes) {
            // If the server is gone, nothing is audited or written.
            if (!self)
                return;
            // Worked: three outcomes with one ok:false audit "notified 2, 1 failed" naming that
            // database, and the reply has ok false with all three outcomes.
            int failed = 0;
            QStringList failures;
            for (const QJsonValue &v : outcomes) {
                const QJsonObject o = v.toObject();
                if (!o.value(QStringLiteral("ok")).toBool()) {
                    ++failed;
                    failures << o.value(QStringLiteral("database")).toString();
                }
            }
            self->audit(actor,
                        failed == 0
                            ? QStringLiteral("区县%1：已通知 %2 所学校").arg(what).arg(outcomes.size())
                            : QStringLiteral("区县%1：已通知 %2 所学校，%3 所未能通知（%4）")
                                  .arg(what)
                                  .arg(outcomes.size() - failed)
                                  .arg(failed)
                                  .arg(failures.join(QStringLiteral("、"))));
            // The audit happens even when the page left; only the write needs the socket.
            if (!alive)
                return;
            self->responseOf(Reply::json({{QStringLiteral("ok"), failed == 0},
                                          {QStringLiteral("sites"), outcomes}}))
                .write(std::move(*responder));
        });
    // Ignored by handle, as later was set above.
    return {};
}

ConsoleServer::Reply ConsoleServer::usersAction(const QString &path, const QJsonObject &body,
                                                const Caller &caller)
{
    // This local audit shadows the member and fills in the caller's actor.
    auto audit = [this, &caller](const QString &what) { this->audit(caller.actor, what); };
    if (path == QLatin1String("/api/users")) {
        const Result<QList<ConsoleUser>> users = m_users.list();
        if (!users)
            return Reply::error(503, QStringLiteral("无法读取用户：") + users.error());
        QJsonArray list;
        for (const ConsoleUser &u : *users)
            list.append(QJsonObject{{QStringLiteral("name"), u.name},
                                    {QStringLiteral("role"), u.role},
                                    {QStringLiteral("roleTitle"), roles::title(u.role)},
                                    {QStringLiteral("created"), u.created}});
        return Reply::json({{QStringLiteral("users"), list},
                            {QStringLiteral("roles"), QJsonArray::fromStringList(roles::known())}});
    }
    // Every action except the list needs a valid name; role and password are checked only for the
    // actions that use them.
    const QString name = body.value(QStringLiteral("name")).toString();
    if (const QString problem = userNameProblem(name); !problem.isEmpty())
        return Reply::error(400, problem);
    const QString role = body.value(QStringLiteral("role")).toString();
    const QByteArray password = body.value(QStringLiteral("password")).toString().toUtf8();
    const bool needsRole =
        path.endsWith(QLatin1String("/add")) || path.endsWith(QLatin1String("/role"));
    if (needsRole && !roles::isKnown(role))
        return Reply::error(400, QStringLiteral("未知的角色：%1").arg(role.left(32)));
    const bool needsPassword =
        path.endsWith(QLatin1String("/add")) || path.endsWith(QLatin1String("/password"));
    if (needsPassword) {
        if (const QString problem = newPasswordProblem(password); !problem.isEmpty())
            return Reply::error(400, problem);
    }
    const Result<std::optional<ConsoleUser>> existing = m_users.find(name);
    if (!existing)
        return Reply::error(503, QStringLiteral("无法读取用户：") + existing.error());
    const bool exists = existing->has_value();
    Result<void> done;
    if (path.endsWith(QLatin1String("/add"))) {
        if (exists)
            return Reply::error(409, QStringLiteral("用户已存在：%1").arg(name));
        const QString hashed = password::hash(password);
        if (hashed.isEmpty())
            return Reply::error(500, QStringLiteral("密码无法加密保存"));
        done = m_users.add({0, name, role, hashed, {}});
        audit(QStringLiteral("添加用户 %1（%2）").arg(name, roles::title(role)));
    } else {
        if (!exists)
            return Reply::error(404, QStringLiteral("没有这个用户：%1").arg(name));
        // Administrators may change their own password but may not remove themselves or change
        // their own role.
        if (name == caller.session.user && !path.endsWith(QLatin1String("/password")))
            return Reply::error(409, QStringLiteral("不能删除自己或改变自己的角色"));
        if (path.endsWith(QLatin1String("/remove"))) {
            done = m_users.remove(name);
            audit(QStringLiteral("删除用户 %1").arg(name));
        } else if (path.endsWith(QLatin1String("/role"))) {
            done = m_users.setRole(name, role);
            audit(QStringLiteral("用户 %1 的角色改为%2").arg(name, roles::title(role)));
        } else {
            const QString hashed = password::hash(password);
            if (hashed.isEmpty())
                return Reply::error(500, QStringLiteral("密码无法加密保存"));
            done = m_users.setPassword(name, hashed);
            audit(QStringLiteral("更改用户 %1 的密码").arg(name));
        }
        // Whatever changed, the user logs in again.
        if (done)
            m_sessions.closeAllOf(name);
    }
    // A store failure is a 503. After a successful change, the user's sessions were closed above.
    if (!done)
        return Reply::error(503, QStringLiteral("无法保存用户：") + done.error());
    return Reply::json({{QStringLiteral("ok"), true}});
}

ConsoleServer::Reply ConsoleServer::login(const QHttpServerRequest &request, QTcpSocket *socket,
                                          bool *later)
{
    QJsonObject body;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body());
    if (doc.isObject())
        body = doc.object();
    const QString name = body.value(QStringLiteral("name")).toString();
    const QByteArray password = body.value(QStringLiteral("password")).toString().toUtf8();
    // These bounds are checked before throttling and hashing, so an oversized password is refused
    // without any hashing.
    if (name.isEmpty() || name.size() > kMaxNameLength || password.isEmpty() ||
        password.size() > kMaxPasswordBytes)
        return Reply::error(400, QStringLiteral("请输入用户名和密码"));
    const QHostAddress address = request.remoteAddress();
    // Worked: a wait of 1500 ms rounds up to 2 s, given in the text and as Retry-After: 2.
    if (const qint64 wait = m_throttle.waitMs(name, address); wait > 0) {
        const qint64 seconds = (wait + 999) / 1000;
        Reply r =
            Reply::error(429, QStringLiteral("登录失败次数过多，请 %1 秒后再试").arg(seconds));
        r.headers.append({"Retry-After", QByteArray::number(seconds)});
        return r;
    }
    if (m_hashesWaiting >= kMaxWaitingHashes)
        return Reply::error(503, QStringLiteral("服务器忙，请稍后再试"));
    const Result<std::optional<ConsoleUser>> found = m_users.find(name);
    if (!found)
        return Reply::error(503, QStringLiteral("数据库暂时无法读取用户，请稍后再试"));
    const std::optional<ConsoleUser> user = *found;
    // An unknown name is checked against the decoy hash, so the same hashing work is done; ok
    // still requires a user.
    const QString stored = user ? user->passwordHash : password::decoy();

    // The check runs on the hashing pool; the answer is written when it is done, if the
    // connection is still there.
    *later = true;
    // The count drops only when the queued reply runs on the server's thread, so jobs still
    // waiting in the pool count as well.
    ++m_hashesWaiting;
    auto responder =
        std::make_shared<QHttpServerResponder>(HttpFront::responderFor(request, socket));
    QPointer<QTcpSocket> alive(socket);
    QPointer<ConsoleServer> self(this);
    m_hashing.start(new HashJob([self, alive, responder, stored, password, user, name, address] {
        // Only the hash check runs on the pool thread; sessions, throttle and audit are touched
        // back on the server's thread.
        const bool ok = password::verify(stored, password) && user.has_value();
        QMetaObject::invokeMethod(
            self.data(),
            [self, alive, responder, ok, user, name, address] {
                if (!self)
                    return;
                --self->m_hashesWaiting;
                Reply reply;
                // A user whose stored role is no longer known cannot log in and counts as a failed
                // attempt.
                if (ok && roles::isKnown(user->role)) {
                    self->m_throttle.succeeded(name, address);
                    // The fresh token is used at once to read the new session's CSRF token for the
                    // reply.
                    const QByteArray token = self->m_sessions.open(user->name, user->role, address);
                    const std::optional<Sessions::Session> s = self->m_sessions.use(token);
                    reply = Reply::json({{QStringLiteral("user"), user->name},
                                         {QStringLiteral("role"), user->role},
                                         {QStringLiteral("roleTitle"), roles::title(user->role)},
                                         {QStringLiteral("csrf"), QString::fromLatin1(s->csrf)},
                                         {QStringLiteral("site"), self->m_options.siteName}});
                    reply.headers.append({"Set-Cookie", self->sessionCookie(token)});
                    self->audit({user->name, address.toString()}, QStringLiteral("登录"));
                } else {
                    self->m_throttle.failed(name, address);
                    qCWarning(lcConsole).noquote()
                        << "a failed login as" << name.left(kMaxNameLength) << "from"
                        << address.toString();
                    reply = Reply::error(401, QStringLiteral("用户名或密码错误"));
                }
                // The throttle and sessions are updated even when the page has gone; only the
                // write is skipped.
                if (!alive)
                    return;
                self->responseOf(reply).write(std::move(*responder));
            },
            Qt::QueuedConnection);
    }));
    return {};
}

namespace {

// A short answer on a socket the HTTP server never saw, then the close.
void answerRaw(QTcpSocket *socket, int status, const char *reason)
{
    // The English reason doubles as the error text, unlike the guard's own refusals.
    const QByteArray body = QByteArray("{\"error\":\"") + reason + "\"}";
    socket->read(socket->bytesAvailable());
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

} // namespace

// Called by the guard with the head still unread on the socket. Returning false makes the guard
// answer 400; true means this function answered or took the socket.
bool ConsoleServer::takeUpgrade(QTcpSocket *socket, const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Only a GET with a three-part request line is taken; anything else returns false.
    if (requestLine.size() != 3 || requestLine.at(0) != "GET")
        return false;
    const QUrl url = QUrl::fromEncoded(requestLine.at(1));
    if (url.path() != QLatin1String("/api/live")) {
        answerRaw(socket, 404, "Not Found");
        return true;
    }
    QByteArray origin, host;
    for (const QByteArray &line : lines.mid(1)) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        if (name == "origin")
            origin = line.mid(colon + 1).trimmed();
        else if (name == "host")
            host = line.mid(colon + 1).trimmed();
    }
    // The session comes from the ticket in the URL; no cookie is read on this path.
    const QString ticket = QUrlQuery(url).queryItemValue(QStringLiteral("ticket"));
    const std::optional<Sessions::Session> session = m_sessions.redeemTicket(ticket.toLatin1());
    if (!session) {
        answerRaw(socket, 401, "Unauthorized");
        return true;
    }
    if (!sameOrigin(origin, host)) {
        answerRaw(socket, 403, "Forbidden");
        return true;
    }
    // A handshake that never ends leaves its entry behind; they never pile up.
    if (m_upgrading.size() > 1000)
        m_upgrading.clear();
    // Kept under its ticket until acceptLive matches the finished handshake's URL to it.
    m_upgrading.insert(ticket, *session);
    // From here on the WebSocket server reads the socket, the handshake first.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    m_webSockets.handleConnection(socket);
    // The head is already buffered and would bring no new readyRead; a queued one makes the
    // WebSocket server read it.
    QMetaObject::invokeMethod(
        socket, [socket] { emit socket->readyRead(); }, Qt::QueuedConnection);
    return true;
}

void ConsoleServer::acceptLive()
{
    while (m_webSockets.hasPendingConnections()) {
        // Owned here until it is stored in m_live or handed to deleteLater.
        std::unique_ptr<QWebSocket> ws(m_webSockets.nextPendingConnection());
        if (!ws)
            continue;
        const QString ticket = QUrlQuery(ws->requestUrl()).queryItemValue(QStringLiteral("ticket"));
        // take removes the entry, so each ticket opens at most one live connection.
        const std::optional<Sessions::Session> session =
            m_upgrading.contains(ticket) ? std::optional(m_upgrading.take(ticket)) : std::nullopt;
        if (!session) {
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unauthorised"));
            ws.release()->deleteLater();
            continue;
        }
        // Pages send only small messages; frames and messages are both capped at 4 KiB.
        ws->setMaxAllowedIncomingFrameSize(4096);
        ws->setMaxAllowedIncomingMessageSize(4096);
        QWebSocket *raw = ws.get();
        // On disconnect the client is removed from m_live and deleted later, not inside its own
        // signal.
        connect(raw, &QWebSocket::disconnected, this, [this, raw] {
            for (auto it = m_live.begin(); it != m_live.end(); ++it) {
                if (it->socket.get() == raw) {
                    it->socket.release()->deleteLater();
                    m_live.erase(it);
                    return;
                }
            }
        });
        // The first message is a full snapshot, so broadcasts that follow build on it.
        const QJsonObject first =
            m_site ? QJsonObject{{QStringLiteral("type"), QStringLiteral("state")},
                                 {QStringLiteral("state"), m_site->snapshot()}}
                   : QJsonObject{{QStringLiteral("type"), QStringLiteral("sites")},
                                 {QStringLiteral("sites"), m_district->snapshot()}};
        raw->sendTextMessage(
            QString::fromUtf8(QJsonDocument(first).toJson(QJsonDocument::Compact)));
        m_live.push_back({std::move(ws), session->digest, session->user});
    }
}

void ConsoleServer::broadcast(const QJsonObject &message)
{
    if (m_live.empty())
        return;
    const QString text = QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact));
    for (auto it = m_live.begin(); it != m_live.end();) {
        QWebSocket *ws = it->socket.get();
        // A page that does not read what it is sent is dropped rather than buffered for.
        if (ws->bytesToWrite() > kMaxLiveBacklog) {
            qCInfo(lcConsole) << "a live page that does not keep up is closed";
            // Signals are cut first, so the disconnected handler cannot also erase this entry
            // while the loop walks m_live.
            disconnect(ws, nullptr, this, nullptr);
            ws->abort();
            it->socket.release()->deleteLater();
            it = m_live.erase(it);
            continue;
        }
        ws->sendTextMessage(text);
        ++it;
    }
}

void ConsoleServer::flushState()
{
    // A state flush also cancels any pending banner flush, and an event's early call stops the
    // timer that would flush again.
    m_stateFlush.stop();
    m_bannerFlush.stop();
    if (m_site)
        broadcast({{QStringLiteral("type"), QStringLiteral("state")},
                   {QStringLiteral("state"), m_site->snapshot()}});
    else if (m_district)
        broadcast({{QStringLiteral("type"), QStringLiteral("sites")},
                   {QStringLiteral("sites"), m_district->snapshot()}});
}

void ConsoleServer::flushBanner()
{
    // Only a site has a banner; on a district console the banner timer is never started.
    if (m_site)
        broadcast({{QStringLiteral("type"), QStringLiteral("banner")},
                   {QStringLiteral("banner"), m_site->bannerPart()}});
}

void ConsoleServer::checkLiveSessions()
{
    for (auto it = m_live.begin(); it != m_live.end();) {
        // When touch fails, the session has ended and its live page is closed with a
        // policy-violation code. Signals are cut before the close, for the same reason as in
        // broadcast.
        if (!m_sessions.touch(it->sessionDigest)) {
            disconnect(it->socket.get(), nullptr, this, nullptr);
            it->socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                              QStringLiteral("session ended"));
            it->socket.release()->deleteLater();
            it = m_live.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace belvox::remote
