#include "Host/App/QtPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace host {

namespace {

const char* mimeFor(std::string_view type) {
    if (type == platform::pasteboardType::string) return "text/plain;charset=utf-8";
    if (type == QtPasteboard::concealedType) return QtPasteboard::concealedHint;
    if (type == platform::pasteboardType::png) return "image/png";
    return nullptr;
}

} // namespace

QtPasteboard::QtPasteboard() {
    watch_ = QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [this] { ++changes_; });
}

QtPasteboard::~QtPasteboard() { QObject::disconnect(watch_); }

std::vector<std::string> QtPasteboard::types() {
    std::vector<std::string> out;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return out;
    if (data->hasText()) out.emplace_back(platform::pasteboardType::string);
    if (data->hasFormat(concealedHint)) out.emplace_back(concealedType);
    if (data->hasFormat("image/png")) out.emplace_back(platform::pasteboardType::png);
    return out;
}

std::optional<std::string> QtPasteboard::stringForType(std::string_view type) {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data) return std::nullopt;
    if (type == platform::pasteboardType::string) {
        if (!data->hasText()) return std::nullopt;
        return data->text().toStdString();
    }
    const char* mime = mimeFor(type);
    if (!mime || !data->hasFormat(mime)) return std::nullopt;
    return data->data(mime).toStdString();
}

std::int64_t QtPasteboard::clearContents() {
    QGuiApplication::clipboard()->clear();
    return ++changes_;
}

bool QtPasteboard::setString(std::string_view text, std::string_view type) {
    const char* mime = mimeFor(type);
    if (!mime) return false;
    // Qt replaces the clipboard's whole contents: carry over what an earlier call set.
    auto* data = new QMimeData;
    if (const QMimeData* current = QGuiApplication::clipboard()->mimeData())
        for (const QString& format : current->formats()) data->setData(format, current->data(format));
    const QByteArray bytes(text.data(), qsizetype(text.size()));
    if (type == platform::pasteboardType::string) data->setText(QString::fromUtf8(bytes));
    else if (type == concealedType) data->setData(mime, "secret");
    else data->setData(mime, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    return true;
}

} // namespace host
