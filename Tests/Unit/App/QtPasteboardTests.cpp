#include "Host/App/QtPasteboard.h"
#include "Tests/Support/OffscreenQt.h"

#include <QClipboard>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

// Copy Link as the model makes it: the link as text, then the concealed marker, which reaches
// the desktop's clipboard as the hint clipboard managers keep out of their history.
TEST(QtPasteboard, TextAndTheConcealedMarkerReachTheDesktopClipboard) {
    test::offscreenApp();
    host::QtPasteboard pasteboard;
    const auto before = pasteboard.changeCount();
    pasteboard.clearContents();
    ASSERT_TRUE(pasteboard.setString("lynt://pair?code=123456", platform::pasteboardType::string));
    ASSERT_TRUE(pasteboard.setString("", host::QtPasteboard::concealedType));
    EXPECT_GT(pasteboard.changeCount(), before);

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), "lynt://pair?code=123456");
    EXPECT_EQ(data->data(host::QtPasteboard::concealedHint), "secret");
    EXPECT_EQ(pasteboard.stringForType(platform::pasteboardType::string), "lynt://pair?code=123456");
    const auto types = pasteboard.types();
    EXPECT_NE(std::find(types.begin(), types.end(), std::string(host::QtPasteboard::concealedType)), types.end());
    EXPECT_FALSE(pasteboard.setString("x", "com.example.unknown"));

    // Another program's copy counts as a change and is read back.
    const auto count = pasteboard.changeCount();
    QGuiApplication::clipboard()->setText("from elsewhere");
    EXPECT_GT(pasteboard.changeCount(), count);
    EXPECT_EQ(pasteboard.stringForType(platform::pasteboardType::string), "from elsewhere");
}

} // namespace
