/*
 * Asks a fixed list of addresses for one student's photo, one after another, and turns what each
 * answers into log lines for the page. open() checks the diagnostics gate, builds a controller
 * from the photo's address and pushes the route; start() waits for a window and a drawn frame,
 * then launches runTests(). That coroutine awaits each probe() before beginning the next, so the
 * lines of two probes never mix. Both coroutines hold a QPointer to the controller and touch its
 * members after a wait only if it still exists.
 */
#include "features/profile/photo_troubleshooter_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/config/diagnostics_config.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/ardenta_api_client.h"
#include "core/async/deferred.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <memory>

namespace kelmor {

using namespace Qt::Literals::StringLiterals;

namespace {

// A text as one path segment: "/", "?", "#" and everything else outside the unreserved
// characters percent-encoded.
QString segment(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QString base(const QUrl &service) { return service.toString(QUrl::RemovePath | QUrl::StripTrailingSlash); }

} // namespace

const state::Provider<QUrl> legacyCabinetWebProvider{
    QStringLiteral("legacyCabinetWebProvider"),
    [](state::ProviderContainer &) {
        return std::make_shared<QUrl>(QStringLiteral("https://") + QStringLiteral(KELMOR_DMR_LEGACY_WEB_HOST));
    },
};

// Without a slash lastIndexOf() gives -1, so mid(0) keeps the whole text; "a/b/c.jpg" gives
// "c.jpg", and a target ending in a slash gives an empty name.
PhotoTroubleshooterController::PhotoTroubleshooterController(state::ProviderContainer &container, QString target,
                                                             QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_fileName(target.mid(target.lastIndexOf(u'/') + 1))
{
}

void PhotoTroubleshooterController::open(state::ProviderContainer &container, const QString &target)
{
    if (!container.read(diagnosticsGateProvider)->canOpen(DiagnosticRoute::photoTroubleshooter))
        return;
    auto *controller = new PhotoTroubleshooterController(container, target);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    container.read(navigatorProvider)->push(routes::photoTroubleshooter, properties, controller);
}

bool PhotoTroubleshooterController::allowed() const
{
    return m_container && m_container->read(diagnosticsGateProvider)->canOpen(DiagnosticRoute::photoTroubleshooter);
}

void PhotoTroubleshooterController::start(QQuickItem *page)
{
    if (m_started || !allowed())
        return;
    // A page not yet in a window has no frame to wait for, so start() runs again when it gets one.
    // The connection outlives that moment, and m_started keeps a later move to another window from
    // starting a second run.
    if (page && !page->window()) {
        connect(page, &QQuickItem::windowChanged, this, [this, page](QQuickWindow *window) {
            if (window && !m_started)
                start(page);
        });
        return;
    }
    // Set before the frame wait, so a second start() in between schedules nothing.
    m_started = true;
    async::afterNextFrame(page ? page->window() : nullptr, this, [this]() { rerun(); });
}

void PhotoTroubleshooterController::rerun()
{
    async::fireAndForget(runTests(), QStringLiteral("PhotoTroubleshooter.run"));
}

void PhotoTroubleshooterController::log(const QString &line)
{
    m_lines.append(line);
    Q_EMIT logChanged();
}

void PhotoTroubleshooterController::setRunning(bool on)
{
    if (m_running == on)
        return;
    m_running = on;
    Q_EMIT runningChanged();
}

QList<PhotoTroubleshooterController::Probe> PhotoTroubleshooterController::probes() const
{
    const ServiceEndpoints &endpoints = *m_container->read(serviceEndpointsProvider);
    const std::shared_ptr<ArdentaApiClient> client = m_container->read(ardentaApiClientProvider);
    const QString api = base(endpoints.ardenta);
    // Without a student id the two id addresses simply end in their slash, and without a token the
    // header is a bare "Bearer "; the probes are still sent and their answers logged.
    const QString student = client->studentId() ? QString::number(*client->studentId()) : QString();
    // Takes the text before the first dot, not the last: "a.b.jpg" gives "a".
    const QString stem = m_fileName.section(u'.', 0, 0);
    const QList<std::pair<QByteArray, QByteArray>> bearer{
        {"Authorization", "Bearer " + client->accessToken().value_or(QString()).toUtf8()}};
    const QUrl legacy = *m_container->read(legacyCabinetWebProvider);
    // The last entry carries no headers, so the bearer token goes only to the API host.
    return {
        {QStringLiteral("API: GetStudentPhoto (studentId)"), api + QStringLiteral("/api/Files/GetStudentPhoto/") + student,
         bearer},
        {QStringLiteral("API: GetPersonPhoto (studentId)"), api + QStringLiteral("/api/Files/GetPersonPhoto/") + student,
         bearer},
        {QStringLiteral("API: GetPersonPhotoByName (filename)"),
         api + QStringLiteral("/api/Files/GetPersonPhotoByName/") + segment(m_fileName), bearer},
        {QStringLiteral("API: GetPersonPhotoByName (no ext)"),
         api + QStringLiteral("/api/Files/GetPersonPhotoByName/") + segment(stem), bearer},
        {QStringLiteral("TEST: ") + legacy.host() + QStringLiteral(" (Direct)"),
         base(legacy) + QStringLiteral("/Images/StudentPhoto/") + segment(m_fileName),
         {}},
    };
}

QCoro::Task<> PhotoTroubleshooterController::runTests()
{
    // A QCoro task runs at once up to its first wait, so m_running is already set when the first
    // caller gets control back, and a second call stops here.
    if (m_running || !allowed())
        co_return;
    const QPointer<PhotoTroubleshooterController> self(this);
    m_lines.clear();
    Q_EMIT logChanged();
    setRunning(true);
    log(QStringLiteral("Запуск тестов загрузки фото (PROBE V2)..."));
    log(QStringLiteral("Целевой файл: ") + m_fileName);
    log(QStringLiteral("---"));
    // Addresses and token are read once for the whole run; a session that changes midway does not
    // alter the remaining probes.
    const QList<Probe> list = probes();
    for (const Probe &each : list) {
        QCoro::Task<> probing = probe(each);
        co_await std::move(probing);
        if (!self)
            co_return;
    }
    log(QStringLiteral("---"));
    log(QStringLiteral("ВСЕ ТЕСТЫ ЗАВЕРШЕНЫ"));
    setRunning(false);
}

QCoro::Task<> PhotoTroubleshooterController::probe(Probe probe)
{
    const QPointer<PhotoTroubleshooterController> self(this);
    log(QStringLiteral("\n>>> ") + probe.label);

    // A client of its own for each probe, closed however the probe ends: no redirects
    // followed, no cookies kept from another probe.
    QNetworkAccessManager client;
    client.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Strict mode takes the address as built, with its percent-encoded segment, instead of trying
    // to repair it.
    QNetworkRequest request(QUrl(probe.address, QUrl::StrictMode));
    for (const auto &[name, value] : probe.headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = client.get(request);

    // What the reply's signals leave for the probe after its wait.
    struct Answer {
        QByteArray body;
        bool cut = false;
        bool connected = false;
        bool timedOut = false;
        async::Deferred<void> finished;
    };
    // Shared with the signal handlers and the timer, so the state stays valid for as long as one
    // of them can still run.
    const auto answer = std::make_shared<Answer>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [answer, reply]() {
        const qint64 room = kMaxBodyBytes - answer->body.size();
        // One byte more than fits is requested in order to tell a full body from an oversized one.
        // With 608 bytes of room, a read of 609 keeps 608 and marks the body as cut, while exactly
        // 608 is a complete body so far.
        const QByteArray piece = reply->read(room + 1);
        if (piece.size() > room) {
            answer->body.append(piece.first(room));
            // Marked before abort(), which ends the reply with an error; the flag lets the code
            // after the wait treat that as a normal, shortened answer.
            answer->cut = true;
            reply->abort();
            return;
        }
        answer->body.append(piece);
    });
    // Either a sent request or received headers count as connected. From then on the time limit no
    // longer applies, so a slow body is not aborted by it.
    const auto connected = [answer]() { answer->connected = true; };
    QObject::connect(reply, &QNetworkReply::requestSent, reply, connected);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, connected);
    QObject::connect(reply, &QNetworkReply::finished, reply, [answer]() { answer->finished.complete(); });
    const std::shared_ptr<Scheduler> scheduler = m_container->read(schedulerProvider);
    Scheduler::IoToken io = scheduler->beginIo();
    TimerHandle limit = scheduler->singleShot(kConnectLimit, reply, [answer, reply]() {
        if (answer->connected)
            return;
        answer->timedOut = true;
        reply->abort();
    });

    co_await answer->finished;
    io.release();
    limit.cancel();
    // Declared after client, so it is destroyed first: the reply, a child of the manager, is
    // deleted once here and not again by its parent. This also covers the early returns below.
    const std::unique_ptr<QNetworkReply> owned(reply);
    if (!self)
        co_return;
    // An HTTP error such as 404 also sets error(), but it has a status code and is reported below
    // like any other answer. Only a reply without a status, or one that timed out, ends with the
    // error line. The "5 s" in the text is written out by hand and must follow kConnectLimit.
    if (reply->error() != QNetworkReply::NoError && !answer->cut) {
        const QString text = answer->timedOut ? QStringLiteral("Connection timed out after 5 s") : reply->errorString();
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull() || answer->timedOut) {
            log(QStringLiteral("Error: ") + text);
            co_return;
        }
    }
    const QByteArray location = reply->rawHeader("Location");
    log(QStringLiteral("Status: ") + QString::number(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
    log(QStringLiteral("Content-Type: ")
        + (reply->hasRawHeader("Content-Type") ? QString::fromUtf8(reply->rawHeader("Content-Type")) : u"null"_s));
    log(QStringLiteral("Redirect: ") + (location.isNull() ? u"null"_s : QString::fromUtf8(location)));
    // Collects what arrived without being taken by the readyRead handler, still within the limit.
    if (!answer->cut)
        answer->body.append(reply->read(kMaxBodyBytes - answer->body.size()));
    log(QStringLiteral("Bytes downloaded: ") + QString::number(answer->body.size()));
    if (answer->cut)
        log(QStringLiteral("Stopped reading at ") + QString::number(kMaxBodyBytes) + QStringLiteral(" bytes."));
    checkImageBytes(answer->body);
}

void PhotoTroubleshooterController::checkImageBytes(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    // Only short bodies are searched for page markers. A longer HTML page skips this step and ends
    // in the JPEG warning below.
    if (bytes.size() < 2000) {
        const QString text = QString::fromUtf8(bytes).toLower();
        if (text.contains(QStringLiteral("<html")) || text.contains(QStringLiteral("qrator"))) {
            log(QStringLiteral("Content looks like HTML/Qrator challenge!"));
            return;
        }
    }
    // Compares the opening bytes FF D8 FF; the casts matter because char may be signed, making 255
    // read as -1. The rest of the picture is not examined, so a truncated JPEG passes as well.
    if (bytes.size() > 3 && quint8(bytes[0]) == 255 && quint8(bytes[1]) == 216 && quint8(bytes[2]) == 255)
        log(QStringLiteral("SUCCESS: Valid JPEG file detected!"));
    else
        log(QStringLiteral("Warning: Not a standard JPEG format."));
}

} // namespace kelmor
