// The udev rule must follow the built-in ids and never open the device to everyone.

#include "usb/CommonUsb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace tavro {
namespace {

TEST(UdevRule, GrantsTheSeatUserTheDefaultIds)
{
    std::ifstream in(TAVRO_PACKAGING_DIR "/70-tavro-update.rules");
    ASSERT_TRUE(in);
    std::stringstream text;
    text << in.rdbuf();
    const std::string rule = text.str();
    char ids[64];
    std::snprintf(ids, sizeof ids, "ATTRS{idVendor}==\"%04x\", ATTRS{idProduct}==\"%04x\"", kDefaultVendorId,
                  kDefaultProductId);
    EXPECT_NE(rule.find(ids), std::string::npos) << ids;
    EXPECT_NE(rule.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_EQ(rule.find("MODE"), std::string::npos);
}

} // namespace
} // namespace tavro
