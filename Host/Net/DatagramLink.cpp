#include "Host/Net/DatagramLink.h"

#include "LyntKit/Datagram/Datagram.h"
#include "LyntKit/Datagram/VideoFragment.h"

#include <iterator>

namespace host {

DatagramLink::DatagramLink(std::shared_ptr<platform::UdpFlow> connection, std::shared_ptr<DatagramSender> sender)
    : connection_(std::move(connection)), sender_(std::move(sender)) {}

void DatagramLink::send(lynt::DatagramKind kind, lynt::BytesView payload) {
    auto sealed = sender_->seal(kind, {lynt::Bytes(payload.begin(), payload.end())});
    // seal leaves out a body it cannot seal, so the result holds one datagram or none.
    if (!sealed.empty()) connection_->send(std::move(sealed.front()));
}

void DatagramLink::sendVideo(const lynt::VideoFrame& frame) {
    const auto fragments = lynt::VideoFragment::split(frame, lynt::Datagram::maxFragmentPayload);
    std::vector<lynt::Bytes> encoded;
    encoded.reserve(fragments.size());
    for (const auto& fragment : fragments) encoded.push_back(fragment.encoded());

    auto batch = sender_->seal(lynt::DatagramKind::videoFragment, encoded);
    if (frame.isKeyframe) {
        // The bodies are sealed a second time instead of copying the batch, so the second copy has
        // sequence numbers of its own. Three fragments sealed as 10 to 12 go again as 13 to 15 if
        // no other thread seals in between.
        auto again = sender_->seal(lynt::DatagramKind::videoFragment, encoded);
        batch.insert(batch.end(), std::make_move_iterator(again.begin()), std::make_move_iterator(again.end()));
    }
    connection_->send(std::move(batch));
}

} // namespace host
