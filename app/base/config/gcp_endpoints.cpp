// The back end's addresses from the build settings, overridden by the environment; with none configured the
// addresses are empty and callers send nothing.
#include "base/config/gcp_endpoints.h"

#include <QHostAddress>

#include "base/log/logging.h"

namespace mivra {

namespace {

// Turns the configured base addresses into the full URLs that callers use. Each setting is looked
// up in the environment and then in the build values, trimmed, and stripped of its final slashes
// because every appended path starts with one. The back-end base must also pass the scheme and
// host check before it is stored, and an empty stored base makes every back-end URL empty.
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith('/')) text.chop(1);
    return text;
}

QString setting(const char* variable, const char* builtIn) {
    // A variable that is set but empty still wins, so an empty MIVRA_BACKEND_URL turns the back
    // end off.
    return qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QString::fromUtf8(builtIn);
}

}  // namespace

QString toString(EndpointEnvironment environment) {
    switch (environment) {
        case EndpointEnvironment::production:
            return "EndpointEnvironment.production";
    }
    return {};
}

GcpEndpoints::GcpEndpoints(const QString& backendUrl, const QString& website, const QString& email)
    : websiteUrl(withoutTrailingSlashes(website.trimmed())), supportEmail(email) {
    const QString base = withoutTrailingSlashes(backendUrl.trimmed());
    if (!base.isEmpty()) {
        const QUrl url(base, QUrl::StrictMode);
        if (url.isValid() && isAllowedUrl(url)) {
            m_backendBase = base;
            projectId = url.host();
        } else {
            Logger::get("gcp_endpoints").warning([&] {
                return "back end " + base.toStdString() + " refused: only https, or http to a loopback address";
            });
        }
    }
    askAiUri = functionUrl("/askAI");
    activeUserStatsUri = functionUrl("/updateActiveUserStats");
}

QUrl GcpEndpoints::functionUrl(const char* path) const {
    return hasBackend() ? QUrl(m_backendBase + path) : QUrl();
}

QUrl GcpEndpoints::reportUrl() const {
    return functionUrl("/reportError");
}

QString GcpEndpoints::appCastUrl() const {
    return websiteUrl + "/version/appcast.xml";
}

bool GcpEndpoints::isAllowedUrl(const QUrl& url) {
    if (url.host().isEmpty()) return false;
    if (url.scheme() == "https") return true;
    if (url.scheme() != "http") return false;
    if (url.host() == "localhost") return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

GcpEndpoints endpointsFromBuildAndEnvironment() {
    return GcpEndpoints(setting("MIVRA_BACKEND_URL", MIVRA_BACKEND_URL),
                        setting("MIVRA_WEBSITE_URL", MIVRA_WEBSITE_URL), QString::fromUtf8(MIVRA_SUPPORT_EMAIL));
}

}  // namespace mivra
