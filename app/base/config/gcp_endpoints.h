#pragma once

#include <QString>
#include <QUrl>

namespace mivra {

enum class EndpointEnvironment { production };

// "EndpointEnvironment.production".
QString toString(EndpointEnvironment environment);

inline constexpr EndpointEnvironment currentEnvironment = EndpointEnvironment::production;

// The back-end addresses. They are build settings (MIVRA_BACKEND_URL, MIVRA_WEBSITE_URL, MIVRA_SUPPORT_EMAIL); the
// environment variables of the same names override the first two, so tests can point them at a loopback server.
// With no back end configured the URIs are empty and callers skip sending.
class GcpEndpoints {
public:
    // `backendUrl` is the base that the function paths are appended to. Only HTTPS is accepted, or plain HTTP to a
    // loopback host; any other base is refused (logged) and counts as not configured.
    GcpEndpoints(const QString& backendUrl, const QString& websiteUrl, const QString& supportEmail);

    QUrl askAiUri;            // "/askAI"
    QUrl activeUserStatsUri;  // "/updateActiveUserStats"
    QString websiteUrl;       // without a trailing "/"
    QString projectId;        // the back end's host
    QString supportEmail;

    bool hasBackend() const { return !m_backendBase.isEmpty(); }
    // "/reportError" on the back end; empty without one.
    QUrl reportUrl() const;
    // websiteUrl + "/version/appcast.xml".
    QString appCastUrl() const;

    // HTTPS, or plain HTTP to a loopback address (tests only ever use that).
    static bool isAllowedUrl(const QUrl& url);

private:
    QUrl functionUrl(const char* path) const;

    QString m_backendBase;
};

// The endpoint set of this run: the build settings, each overridden by its environment variable when set
// (MIVRA_BACKEND_URL, MIVRA_WEBSITE_URL). The providers container reads it once and keeps it.
GcpEndpoints endpointsFromBuildAndEnvironment();

}  // namespace mivra
