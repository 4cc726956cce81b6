#pragma once
// How the programmer tests read a part's result.

#include "programmers/Programmer.h"

#include <gtest/gtest.h>

namespace tavro::test {

// True when the part succeeded. A1 and A2 fail only after showing why, and the
// run then sends the failed status: a part of theirs that ends without one
// is a fault of its own.
inline bool SucceededElseSendsStatus(PartResult result)
{
    EXPECT_NE(result, PartResult::EndedWithoutStatus);
    return result == PartResult::Succeeded;
}

} // namespace tavro::test
