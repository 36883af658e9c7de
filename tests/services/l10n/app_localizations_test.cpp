/*
 * Pins English as the one accepted locale among those tried: looking up German, French or an
 * unknown code throws instead of falling back to English.
 */
#include "services/l10n/app_localizations.h"

#include <gtest/gtest.h>

#include "base/utils/error.h"

using namespace mivra;

TEST(AppLocalizations, EnglishOnly) {
    EXPECT_EQ(lookupAppLocalizations("en")->errorReadingConfigFile(), "Error while reading config file");
    EXPECT_TRUE(isSupportedLocale("en"));
    for (const char* other : {"de", "fr", "zz"}) {
        EXPECT_FALSE(isSupportedLocale(other)) << other;
        EXPECT_THROW(lookupAppLocalizations(other), Error) << other;
    }
}
