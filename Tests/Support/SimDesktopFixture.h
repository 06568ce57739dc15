#pragma once

#include "Platform/Desktop/Desktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Platform/Sim/SimDesktop.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// A simulated computer on a virtual runtime, installed as the process's platform for one test.
class SimDesktopFixture : public testing::Test {
protected:
    std::unique_ptr<platform::Runtime> runtime = platform::Runtime::makeVirtual();
    platform::SimDesktop mac{*runtime};
    platform::ScopedDesktop installed{mac.platform()};

    platform::SimWorld& world() { return mac.world(); }
    // Runs the main queue for this much virtual time.
    void advance(double seconds) {
        runtime->runUntilIdle();
        runtime->advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
        runtime->runUntilIdle();
    }
};

} // namespace testsupport
