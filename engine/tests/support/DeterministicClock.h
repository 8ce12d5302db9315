// Test programs that include this run every frame clock of the process on
// the deterministic testing clock, set before the first case starts (the
// clock's mode is chosen once, when the first timer is made). The registry
// and the other folders need nothing here: every case already has its own
// (platform/tests/support/test_sandbox.cpp).
#pragma once

#include <Engine/Timer.h>

#include <gtest/gtest.h>

namespace test_support {

class DeterministicClock : public ::testing::Environment {
public:
    void SetUp() override { SetDeterministicTimeMode(); }
};

inline ::testing::Environment* const g_pDeterministicClock
    = ::testing::AddGlobalTestEnvironment(new DeterministicClock);

} // namespace test_support
