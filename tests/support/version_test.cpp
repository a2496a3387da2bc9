/*
 * Checks that the product banner string is the product name followed by its version.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/version.h"

TEST(Version, BannerNamesTheProductAndVersion) {
  EXPECT_EQ(std::string(tarvel::kProductBanner), "Tarvel 4.0.3");
}
