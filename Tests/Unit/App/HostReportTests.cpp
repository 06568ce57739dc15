#include "Host/App/HostModel.h"
#include "Host/App/HostReport.h"
#include "Host/App/ReportDesktop.h"
#include "Host/System/HostIdentity.h"
#include "LyntKit/Log/LyntLog.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Keychain/MemoryKeychain.h"
#include "Tests/Support/FakeAdvertiser.h"
#include "Tests/Support/FileContents.h"
#include "Tests/Support/HostServerFixture.h"
#include "Tests/Support/ScopedVariable.h"
#include "Tests/Support/SimDesktopFixture.h"
#include "Tests/Support/TemporaryFolder.h"

#include <gtest/gtest.h>


using host::HostReport;
using host::MailService;
using host::ReportDesktop;
using testsupport::ScopedVariable;

namespace {

TEST(HostReportVersion, MissingEntriesReadAsQuestionMarks) {
    EXPECT_EQ(HostReport::versionText("1.2", "45"), "1.2 (45)");
    EXPECT_EQ(HostReport::versionText("1.2", std::nullopt), "1.2 (?)");
    EXPECT_EQ(HostReport::versionText(std::nullopt, std::nullopt), "? (?)");
    EXPECT_EQ(HostReport::version(), "1.0.0 (1)");
}

TEST(HostReportHardware, TheModelIsCutAtZeroAndDecodedSafely) {
    const struct {
        std::string raw;
        std::string text;
    } cases[] = {
        {"Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9, 2009)"},
        {std::string("Mac14,2\0junk", 12), "Mac14,2"},
        {"", "?"},
        {std::string("\0x", 2), "?"},
        {"\n", "?"},
        {"Box\xff", "Box\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostReport::hardwareModelText(c.raw), c.text);
    EXPECT_FALSE(HostReport::hardwareModel().empty());
    EXPECT_EQ(HostReport::systemVersion().find("macOS"), std::string::npos);
}

TEST(HostReportHardware, TheModelIsTheProductNameAndVersionLeavingOutPlaceholders) {
    const struct {
        std::string name, version, text;
    } cases[] = {
        {"Standard PC (Q35 + ICH9, 2009)\n", "pc-q35-7.2\n", "Standard PC (Q35 + ICH9, 2009) pc-q35-7.2"},
        {"ThinkPad X1 Carbon\n", "\n", "ThinkPad X1 Carbon"},
        {"To be filled by O.E.M.\n", "To be filled by O.E.M.\n", "?"},
        {"System Product Name\n", "Rev 1.xx\n", "Rev 1.xx"},
        {"", "", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(HostReport::hardwareModelText(c.name, c.version), c.text) << c.name;
    EXPECT_FALSE(HostReport::systemVersion().empty());
}

class FakeMail : public MailService {
public:
    bool canShare(const Message&) override { return shareable; }
    void share(const Message& message) override { shared.push_back(message); }
    bool shareable = true;
    std::vector<Message> shared;
};

class FakeDesktop : public ReportDesktop {
public:
    void activate() override { ++activations; }
    std::shared_ptr<MailService> mailService() override { return mail; }
    void reveal(const std::filesystem::path& file) override { revealed.push_back(file); }
    void runAlert(const Alert& alert, std::function<void(std::size_t)> answered) override {
        alerts.push_back(alert);
        // Answered later, as a shown alert is: nothing waits for it.
        pending.push_back(std::move(answered));
    }
    void answerAll() {
        auto waiting = std::move(pending);
        for (auto& answered : waiting) answered(answer);
    }
    std::vector<std::function<void(std::size_t)>> pending;
    std::shared_ptr<FakeMail> mail = std::make_shared<FakeMail>();
    std::vector<std::filesystem::path> revealed;
    std::vector<Alert> alerts;
    std::size_t answer = 1;
    int activations = 0;
};

class HostReportTest : public testsupport::SimDesktopFixture {
protected:
    void SetUp() override {
        // The desktop is installed through a static call and not passed to the model, so it has to
        // be in place before a test sends a report.
        ReportDesktop::install(desktop);
        HostModel::Options o;
        o.server = testsupport::loopbackServerOptions(folder, keychain, std::make_shared<testsupport::FakeAdvertiser>());
        o.identity = std::make_shared<host::HostIdentity>(defaults, keychain);
        o.preview = true;
        model = HostModel::make(*runtime, std::move(o));
    }
    void TearDown() override {
        // The installed desktop and the log file belong to the whole process. Both are let go here
        // so that later tests don't inherit them, and the log is closed before the temporary
        // folder member is destroyed.
        ReportDesktop::install(nullptr);
        lynt::LyntLog::disableFile();
    }
    using HostModel = host::HostModel;

    testsupport::TemporaryFolder folder;
    const ScopedVariable state{"XDG_STATE_HOME", (folder / "state").c_str()};
    const ScopedVariable runtimeDir{"XDG_RUNTIME_DIR", (folder / "run").c_str()};
    const ScopedVariable cache{"XDG_CACHE_HOME", (folder / "cache").c_str()};
    platform::UserDefaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<HostModel> model;
};

TEST_F(HostReportTest, TheLogFileGoesToTheStateHomeWithTheVersionLine) {
    HostReport::startLogFile();
    lynt::LyntLog::info("hello from the test");
    const auto path = folder / "state" / "OvalisHost" / "host.log";
    EXPECT_EQ(HostReport::logFile(), path);
    const auto text = testsupport::readFile(path);
    // The test never logs this line itself, so it has to come from startLogFile().
    EXPECT_NE(text.find("version 1.0.0 (1)"), std::string::npos);
    EXPECT_NE(lynt::LyntLog::recent(10000).find("hello from the test"), std::string::npos);
}

TEST_F(HostReportTest, FactsDescribeTheHostInOrder) {
    mac.addDisplay({.name = "Built-in", .width = 1512, .height = 982, .scale = 2});
    mac.addDisplay({.name = "Studio", .origin = {1512, 0}, .width = 2560, .height = 1440, .scale = 1});
    const auto facts = HostReport::facts(*model);
    std::vector<std::string> labels;
    for (const auto& fact : facts) labels.push_back(fact.first);
    EXPECT_EQ(labels, (std::vector<std::string>{"App", "Computer", "Status", "Screen Recording allowed",
                                                "Accessibility allowed", "Virtual display supported",
                                                "Accepting connections", "Session", "Paired devices", "Screens"}));
    EXPECT_EQ(facts[0].second, "Ovalis Host 1.0.0 (1), protocol 2");
    EXPECT_EQ(facts[1].second, HostReport::hardwareModel() + ", " + HostReport::systemVersion());
    EXPECT_EQ(facts[2].second, "Starting\u2026");
    EXPECT_EQ(facts[3].second, "yes");
    EXPECT_EQ(facts[6].second, "yes");
    EXPECT_EQ(facts[7].second, "none");
    EXPECT_EQ(facts[8].second, "0");
    EXPECT_EQ(facts[9].second, "1512x982 at 2.0x, 2560x1440 at 1.0x");
}

TEST_F(HostReportTest, AReportIsWrittenAndHandedToTheMailProgram) {
    HostReport::send(*model);
    ASSERT_EQ(desktop->mail->shared.size(), 1u);
    const auto& message = desktop->mail->shared[0];
    EXPECT_EQ(message.recipients, std::vector<std::string>{lynt::DiagnosticsReport::address()});
    EXPECT_EQ(message.subject, "Ovalis report (computer, 1.0.0 (1))");
    EXPECT_EQ(message.body, HostReport::mailBody);
    EXPECT_EQ(message.attachment.parent_path(), folder / "cache" / "OvalisHost" / "Reports");
    EXPECT_EQ(std::filesystem::status(message.attachment).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(message.attachment.filename().string().rfind("OvalisHost-report-", 0), 0u);
    EXPECT_EQ(message.attachment.extension(), ".txt");
    const auto text = testsupport::readFile(message.attachment);
    EXPECT_EQ(text.rfind("Ovalis Host report, ", 0), 0u);
    EXPECT_NE(text.find("(nothing written)"), std::string::npos);
    EXPECT_NE(text.find("Paired devices: 0\n"), std::string::npos);
    EXPECT_NE(text.find("---- log ----\n(empty)"), std::string::npos); // no log file on
    EXPECT_TRUE(desktop->alerts.empty());
    EXPECT_GE(desktop->activations, 1);

    // The user cancelling says nothing; another failure explains, for the same file.
    auto watcher = desktop->mail->delegate.lock();
    ASSERT_TRUE(watcher);
    watcher->sharingServiceDidFail(host::MailWatcher::userCancelled);
    EXPECT_TRUE(desktop->alerts.empty());
    watcher->sharingServiceDidFail(1);
    ASSERT_EQ(desktop->alerts.size(), 1u);
    EXPECT_EQ(desktop->alerts[0].message, "Send the report by email");
    EXPECT_EQ(desktop->revealed, std::vector<std::filesystem::path>{message.attachment});
}

TEST_F(HostReportTest, WithoutMailTheFileIsShownAndTheAddressCanBeCopied) {
    desktop->mail->shareable = false;
    desktop->answer = 0; // "Copy Address"
    HostReport::send(*model);
    ASSERT_EQ(desktop->alerts.size(), 1u);
    const auto& alert = desktop->alerts[0];
    ASSERT_EQ(desktop->revealed.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(desktop->revealed[0]));
    EXPECT_EQ(alert.message, "Send the report by email");
    EXPECT_EQ(alert.informative, "Attach the file shown in your file manager to an email to " +
                                     lynt::DiagnosticsReport::address() + ", and tell us what happened.\n\nThe file: " +
                                     desktop->revealed[0].string());
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Copy Address", "Close"}));
    // Nothing is copied until the alert is answered, and the main queue is not held meanwhile.
    EXPECT_FALSE(mac.platform().pasteboard->stringForType(platform::pasteboardType::string));
    desktop->answerAll();
    EXPECT_EQ(mac.platform().pasteboard->stringForType(platform::pasteboardType::string),
              lynt::DiagnosticsReport::address());
}

TEST_F(HostReportTest, AFileThatCannotBeWrittenSaysSoWithoutAFileManager) {
    testsupport::writeFile(folder / "cache", "not a folder");
    const auto before = mac.platform().pasteboard->changeCount();
    HostReport::send(*model);
    ASSERT_EQ(desktop->alerts.size(), 1u);
    EXPECT_EQ(desktop->alerts[0].message, "The report couldn\u2019t be made");
    EXPECT_EQ(desktop->alerts[0].informative,
              "Please write to " + lynt::DiagnosticsReport::address() + " and tell us what happened.");
    EXPECT_TRUE(desktop->revealed.empty());
    EXPECT_TRUE(desktop->mail->shared.empty());
    desktop->answerAll();
    EXPECT_EQ(mac.platform().pasteboard->changeCount(), before); // "Close" copies nothing
}

} // namespace

namespace {

TEST(LinuxReportDesktop, TheFileManagerIsGivenAnEscapedFileURI) {
    const struct {
        std::string path, uri;
    } cases[] = {
        {"/home/anna/.cache/OvalisHost/Reports/OvalisHost-report-1.txt",
         "file:///home/anna/.cache/OvalisHost/Reports/OvalisHost-report-1.txt"},
        {"/home/an na/r%1#?.txt", "file:///home/an%20na/r%251%23%3F.txt"},
        {"/home/\xc3\xa9/x", "file:///home/%C3%A9/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(host::LinuxReportDesktop::fileURI(c.path), c.uri);
}

} // namespace
