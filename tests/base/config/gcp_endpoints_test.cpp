/*
 * Checks how a back-end address given as text becomes the endpoint URLs, and that a refused
 * address leaves the derived URLs empty instead of half built. Two tests construct GcpEndpoints
 * directly from literal texts, so they do not depend on the environment; the last one goes through
 * the shared endpoints() accessor, which takes its back end from an environment variable.
 */
#include "base/config/gcp_endpoints.h"

#include <gtest/gtest.h>

#include "providers/app_providers.h"

namespace mivra {
namespace {

TEST(GcpEndpointsTest, FunctionAddressesFollowTheBackEnd) {
    struct Case {
        const char* backend;
        bool configured;
        const char* reportUrl;
        const char* projectId;
    };
    const Case cases[] = {
        {"https://europe-west1-mivra.cloudfunctions.net/", true,
         "https://europe-west1-mivra.cloudfunctions.net/reportError", "europe-west1-mivra.cloudfunctions.net"},
        {"http://127.0.0.1:8123", true, "http://127.0.0.1:8123/reportError", "127.0.0.1"},
        {"http://localhost:9/api", true, "http://localhost:9/api/reportError", "localhost"},
        {"", false, "", ""},
        {"http://example.com", false, "", ""},  // plain HTTP leaves the machine: refused
        {"ftp://127.0.0.1", false, "", ""},
        {"not a url", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.backend);
        const GcpEndpoints endpoints(c.backend, "https://mivra.app/", "help@mivra.app");
        EXPECT_EQ(endpoints.hasBackend(), c.configured);
        EXPECT_EQ(endpoints.reportUrl().toString().toStdString(), c.reportUrl);
        EXPECT_EQ(endpoints.projectId.toStdString(), c.projectId);
        if (c.configured) {
            EXPECT_TRUE(endpoints.askAiUri.toString().endsWith("/askAI"));
            EXPECT_TRUE(endpoints.activeUserStatsUri.toString().endsWith("/updateActiveUserStats"));
        } else {
            EXPECT_TRUE(endpoints.askAiUri.isEmpty());
            EXPECT_TRUE(endpoints.activeUserStatsUri.isEmpty());
        }
    }
}

TEST(GcpEndpointsTest, AppCastUrlAppendsTheFeedPath) {
    EXPECT_EQ(GcpEndpoints("", "https://mivra.app", "").appCastUrl(), "https://mivra.app/version/appcast.xml");
    EXPECT_EQ(GcpEndpoints("", "https://mivra.app/", "").websiteUrl, "https://mivra.app");
    EXPECT_EQ(toString(currentEnvironment), "EndpointEnvironment.production");
}

TEST(GcpEndpointsTest, EnvironmentOverridesTheBuildSetting) {
    // Set before the first call in this test, because endpoints() hands out one and the same
    // object, as the address comparison below shows.
    qputenv("MIVRA_BACKEND_URL", "http://127.0.0.1:4000");
    EXPECT_EQ(endpoints().reportUrl().toString(), "http://127.0.0.1:4000/reportError");
    EXPECT_EQ(&endpoints(), &endpoints());
}

}  // namespace
}  // namespace mivra
