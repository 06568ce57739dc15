#pragma once

// A started host model on the simulated computer: a loopback server with a fake advertiser, an
// identity in memory, no log file; SetUp waits until it listens.

#include "Host/App/HostModel.h"
#include "Host/System/HostIdentity.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/SimDesktopFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace testsupport {

class HostModelFixture : public SimDesktopFixture {
protected:
    void SetUp() override {
        host::HostModel::Options o;
        o.server = loopbackServerOptions(folder, keychain, std::make_shared<FakeAdvertiser>());
        o.identity = std::make_shared<host::HostIdentity>(defaults, keychain);
        o.preview = false;
        o.startLogFile = [] {};
        model = host::HostModel::make(*runtime, std::move(o));
        ASSERT_TRUE(runtime->runUntil([&] { return model->status() == host::HostModel::Status::ready(); },
                                      std::chrono::seconds(10)));
    }
    void TearDown() override {
        model.reset();
        runtime->runUntilIdle();
    }

    TemporaryFolder folder;
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    std::shared_ptr<host::HostModel> model;
};

} // namespace testsupport
