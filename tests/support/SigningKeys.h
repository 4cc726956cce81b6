#pragma once
// The key pairs the signature tests sign with, made by Debian's minisign once
// for a whole suite: the maker's, which the tests trust, and another one.

#include "support/Minisign.h"
#include "support/ScratchDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace tavro::test {

struct SigningKeys {
    ScratchDir directory{"tavro-keys"};
    MinisignKey maker = MakeMinisignKey(directory.Path(), "maker");
    MinisignKey other = MakeMinisignKey(directory.Path(), "other");
};

// A fixture whose suite signs with s_maker and s_other; its tests skip where
// minisign is not installed. `Base` is the fixture it builds on.
template <class Base = ::testing::Test>
class WithSigningKeys : public Base {
protected:
    static void SetUpTestSuite()
    {
        if (MinisignProgram().empty())
            return;
        s_keys = std::make_unique<SigningKeys>();
        s_maker = s_keys->maker;
        s_other = s_keys->other;
    }
    static void TearDownTestSuite() { s_keys.reset(); }

    void SetUp() override
    {
        Base::SetUp();
        if (!s_keys)
            GTEST_SKIP() << kNoMinisign;
    }

    static inline std::unique_ptr<SigningKeys> s_keys;
    static inline MinisignKey s_maker, s_other;
};

} // namespace tavro::test
