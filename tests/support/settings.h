// Test support: a fixture that gives each test a settings record of its own,
// as the program starts it (CStartAppSetting on a new record).
#pragma once

#include <gtest/gtest.h>

namespace vtest {

// Puts a new settings record in place. The one before is left alive:
// a worker of an earlier test may still read it.
void vFreshSettings();

class FreshSettings : public ::testing::Test {
protected:
    void SetUp() override { vFreshSettings(); }
};

} // namespace vtest
