#pragma once

#include "Platform/Desktop/Desktop.h"
#include "Platform/Desktop/ScreenCapture.h"
#include "Platform/Mutter/MutterDesktop.h"
#include "Platform/Runtime/Runtime.h"
#include "Tests/Support/MutterSandbox.h"

#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

// A headless GNOME desktop with the host's mutter backends open on it; the test skips where
// GNOME cannot start. A fixture that adds to SetUp calls this one first and returns when it
// skipped or failed:
//
//   MutterFixture::SetUp();
//   if (IsSkipped() || HasFatalFailure()) return;
class MutterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Captures the main display into nothing: that capture is what carries input and the
    // clipboard on GNOME.
    void startMainCapture();

    std::unique_ptr<MutterSandbox> gnome_;
    std::unique_ptr<platform::Runtime> runtime_;
    std::unique_ptr<platform::MutterDesktop> desktop_;
    platform::Desktop mac_;
    std::shared_ptr<platform::CaptureStream> stream_;

private:
    std::shared_ptr<platform::StreamOutput> output_;
};

} // namespace testsupport
