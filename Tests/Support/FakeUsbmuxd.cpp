/*
 * Runs a small usbmux server as chains of asynchronous operations, each starting the next on
 * completion. An accepted client goes through readHeader and readBody, which record the request
 * and write the responder's answer; after a successful Connect the same loop turns into
 * readTunnel, and forward may join it to a TCP socket whose bytes readDevice sends back. Handlers
 * hold shared pointers to the state or the client, so these outlive pending operations. Nothing
 * moves unless the I/O context runs, and there is no locking, so calls belong on the thread that
 * runs it.
 */
#include "Tests/Support/FakeUsbmuxd.h"

#include "Tests/Support/UsbmuxFrames.h"

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <deque>
#include <stdexcept>

namespace testsupport {

using Local = asio::local::stream_protocol;
using platform::PropertyList;

namespace {

// Writes to one socket one after another, so that bytes queued later never overtake.
template <class Socket>
struct Outbox {
    // While writing is true the front element is in use by the socket and must stay until the
    // handler pops it. Pushing at the back of a deque leaves references to the other elements
    // valid.
    std::deque<platform::Bytes> queue;
    bool writing = false;

    // keep owns both the socket and this outbox, so the raw pointers captured by the write stay
    // valid until its handler has run.
    void push(Socket& socket, platform::Bytes bytes, const std::shared_ptr<void>& keep) {
        queue.push_back(std::move(bytes));
        next(socket, keep);
    }
    void next(Socket& socket, const std::shared_ptr<void>& keep) {
        // One write at a time: async_write may need several partial writes, and a second one
        // started meanwhile could mix its bytes in.
        if (writing || queue.empty()) return;
        writing = true;
        asio::async_write(socket, asio::buffer(queue.front()), [this, &socket, keep](std::error_code error, std::size_t) {
            writing = false;
            queue.pop_front();
            // An error stops the chain here, and what is still queued stays queued.
            if (!error) next(socket, keep);
        });
    }
};

} // namespace

// Must be owned by a shared_ptr before accept() runs, because shared_from_this() needs an existing
// owner. That is why the FakeUsbmuxd constructor calls accept() and this constructor does not.
struct FakeUsbmuxd::State : std::enable_shared_from_this<FakeUsbmuxd::State> {
    struct Client {
        explicit Client(asio::io_context& context) : socket(context), device(context) {}
        Local::socket socket;
        Outbox<Local::socket> toHost;
        // The device end of a forwarded tunnel.
        asio::ip::tcp::socket device;
        Outbox<asio::ip::tcp::socket> toDevice;
        bool deviceConnected = false;
        platform::Bytes pendingToDevice;
        std::array<std::uint8_t, 4096> fromDevice{};
        std::size_t index = 0;
        bool open = true;
        bool tunnel = false;
        platform::Bytes header = platform::Bytes(16);
        platform::Bytes body;
        std::string tunnelBytes;
        std::array<std::uint8_t, 4096> chunk{};
    };

    State(asio::io_context& context, const std::filesystem::path& path)
        : context(context), acceptor(context), devices(context) {
        // A socket file left at the path would make bind fail. The devices acceptor stays closed
        // here, and readBody takes its being open as the sign that tunnels are to be joined.
        std::filesystem::remove(path);
        acceptor.open();
        acceptor.bind(Local::endpoint(path.string()));
        acceptor.listen();
    }

    void accept() {
        auto client = std::make_shared<Client>(context);
        acceptor.async_accept(client->socket, [self = shared_from_this(), client](std::error_code error) {
            // Closing the acceptor completes the pending accept with an error, which ends the
            // loop.
            if (error) return;
            // The index is the client's position in clients. Closed clients are not removed, so an
            // index keeps its meaning.
            client->index = self->clients.size();
            self->clients.push_back(client);
            self->readHeader(client);
            self->accept();
        });
    }

    void readHeader(const std::shared_ptr<Client>& client) {
        // Checked on every round: after a successful Connect there are no more messages to parse,
        // and the rest of the stream is raw.
        if (client->tunnel) {
            readTunnel(client);
            return;
        }
        asio::async_read(client->socket, asio::buffer(client->header),
                         [self = shared_from_this(), client](std::error_code error, std::size_t) {
                             if (error) {
                                 client->open = false;
                                 return;
                             }
                             // The length word counts the header too, so a message of 300 bytes
                             // leaves 284 for the body. A length of 16 or less gives an empty
                             // body, and that read completes without waiting for bytes.
                             const std::uint32_t length = usbmuxHeaderWords(client->header)[0];
                             client->body.assign(length > 16 ? length - 16 : 0, 0);
                             self->readBody(client);
                         });
    }

    void readBody(const std::shared_ptr<Client>& client) {
        asio::async_read(client->socket, asio::buffer(client->body),
                         [self = shared_from_this(), client](std::error_code error, std::size_t) {
                             if (error) {
                                 client->open = false;
                                 return;
                             }
                             Request request{client->index, client->header, std::nullopt};
                             request.raw.insert(request.raw.end(), client->body.begin(), client->body.end());
                             // A body that is not a property list dictionary is still recorded and
                             // answered; its request has no body and an empty type().
                             if (auto parsed = PropertyList::parse(client->body); parsed && parsed->dictionary()) {
                                 request.body = *parsed->dictionary();
                             }
                             // Recorded before the responder runs, so a responder that looks at
                             // requests() finds the current one last.
                             self->requests.push_back(request);
                             if (auto answer = self->respond(request)) {
                                 // A Connect that gets another number or no answer leaves the
                                 // client exchanging messages, so the host may send further
                                 // requests on it.
                                 if (request.type() == "Connect" && isSuccess(*answer)) client->tunnel = true;
                                 // Queued before the device is joined, so the host receives the
                                 // Result ahead of any byte from the device.
                                 self->write(client, std::move(*answer));
                                 if (client->tunnel && (self->forwardPort || self->devices.is_open())) {
                                     self->forward(client);
                                 }
                             }
                             self->readHeader(client);
                         });
    }

    void readTunnel(const std::shared_ptr<Client>& client) {
        client->socket.async_read_some(asio::buffer(client->chunk),
                                       [self = shared_from_this(), client](std::error_code error, std::size_t size) {
                                           if (error) {
                                               client->open = false;
                                               std::error_code ignored;
                                               // Passes the host's end of stream on to the device.
                                               // Only the sending side is shut down, so readDevice
                                               // can go on carrying bytes the other way.
                                               client->device.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                                               return;
                                           }
                                           const auto* begin = client->chunk.data();
                                           client->tunnelBytes.append(begin, begin + size);
                                           if (client->deviceConnected) {
                                               client->toDevice.push(client->device, platform::Bytes(begin, begin + size), client);
                                           } else {
                                               // Bytes that arrive before the device is joined wait
                                               // here; forward() queues them first, which keeps the
                                               // stream in order.
                                               client->pendingToDevice.insert(client->pendingToDevice.end(), begin, begin + size);
                                           }
                                           self->readTunnel(client);
                                       });
    }

    // Whether an answer begins with a Result 0 message.
    static bool isSuccess(const platform::Bytes& answer) {
        if (answer.size() < 16) return false;
        // Only the first message is parsed, since an answer may carry more behind it. With a
        // length of 300 the property list is bytes 16 to 299; the check below keeps the
        // subtraction from wrapping and the span inside the answer.
        const std::uint32_t length = usbmuxHeaderWords(answer)[0];
        if (length < 16 || length > answer.size()) return false;
        const auto parsed = PropertyList::parse(platform::BytesView(answer).subspan(16, length - 16));
        if (!parsed || !parsed->dictionary()) return false;
        const auto& body = *parsed->dictionary();
        const auto number = body.find("Number");
        return number != body.end() && number->second.integer() && *number->second.integer() == 0;
    }

    void write(const std::shared_ptr<Client>& client, platform::Bytes bytes) {
        // Answers, a test's own messages and device bytes share this one queue, so the host gets
        // them in the order of the calls.
        client->toHost.push(client->socket, std::move(bytes), client);
    }

    // Like the real daemon, joins the tunnel to the device: by connecting to the device's port (a
    // loopback listener here), or by taking the next device that connects to devices.
    void forward(const std::shared_ptr<Client>& client) {
        auto joined = [self = shared_from_this(), client](std::error_code error) {
            if (error) {
                // A failed connect or accept closes the host's side as well, so the host sees its
                // tunnel end instead of waiting.
                self->close(*client);
                return;
            }
            client->deviceConnected = true;
            if (!client->pendingToDevice.empty()) {
                client->toDevice.push(client->device, std::move(client->pendingToDevice), client);
                client->pendingToDevice.clear();
            }
            self->readDevice(client);
        };
        // The fixed port wins when acceptDevices() has been called too.
        if (forwardPort) {
            client->device.async_connect({asio::ip::make_address("127.0.0.1"), *forwardPort}, std::move(joined));
        } else {
            // A device that connects early waits in the listen backlog until a tunnel takes it.
            devices.async_accept(client->device, std::move(joined));
        }
    }

    void readDevice(const std::shared_ptr<Client>& client) {
        client->device.async_read_some(asio::buffer(client->fromDevice),
                                       [self = shared_from_this(), client](std::error_code error, std::size_t size) {
                                           if (error) {
                                               std::error_code ignored;
                                               // The reverse of the half-close in readTunnel: the
                                               // host can still send, and isOpen() stays true until
                                               // the host's end is closed or close() is called.
                                               client->socket.shutdown(Local::socket::shutdown_send, ignored);
                                               return;
                                           }
                                           // Copied, because the next read fills fromDevice again
                                           // while these bytes may still be queued.
                                           self->write(client, platform::Bytes(client->fromDevice.begin(),
                                                                               client->fromDevice.begin() + size));
                                           self->readDevice(client);
                                       });
    }

    // Errors are ignored so that this also works on a device socket that was never opened, or a
    // second time. Pending reads then complete with an error and start no new ones.
    void close(Client& client) {
        std::error_code ignored;
        client.socket.close(ignored);
        client.device.close(ignored);
        client.open = false;
    }

    const std::shared_ptr<Client>& at(std::size_t index) {
        // A client exists only once the runtime has handled its accept, so a test has to run it
        // before using the index.
        if (index >= clients.size()) throw std::out_of_range("no such usbmux client");
        return clients[index];
    }

    asio::io_context& context;
    Local::acceptor acceptor;
    asio::ip::tcp::acceptor devices;
    std::vector<std::shared_ptr<Client>> clients;
    std::vector<Request> requests;
    std::optional<std::uint16_t> forwardPort;
    Responder respond = [](const Request&) { return std::optional(FakeUsbmuxd::result(0)); };
};

std::string FakeUsbmuxd::Request::type() const {
    if (!body) return {};
    const auto found = body->find("MessageType");
    return found != body->end() && found->second.string() ? *found->second.string() : std::string();
}

FakeUsbmuxd::FakeUsbmuxd(platform::Runtime& runtime, std::filesystem::path socketPath)
    : state_(std::make_shared<State>(runtime.ioContext(), socketPath)) {
    state_->accept();
}

// Closing makes pending operations finish with an error, and their handlers then let go of the
// state. They run only when the I/O context next does, so the state can outlive this object.
FakeUsbmuxd::~FakeUsbmuxd() {
    std::error_code ignored;
    state_->acceptor.close(ignored);
    state_->devices.close(ignored);
    for (auto& client : state_->clients) state_->close(*client);
}

void FakeUsbmuxd::setResponder(Responder responder) {
    state_->respond = std::move(responder);
}

platform::Bytes FakeUsbmuxd::result(std::int64_t number) {
    return usbmuxMessage({{"MessageType", "Result"}, {"Number", number}});
}

platform::Bytes FakeUsbmuxd::attached(std::int64_t deviceID, std::string connectionType) {
    return usbmuxMessage({
        {"MessageType", "Attached"},
        {"DeviceID", deviceID},
        {"Properties", PropertyList::Dictionary{{"ConnectionType", std::move(connectionType)},
                                                {"DeviceID", deviceID},
                                                {"SerialNumber", "00008030-001A2B3C4D5E6F70"}}},
    });
}

platform::Bytes FakeUsbmuxd::detached(std::int64_t deviceID) {
    return usbmuxMessage({{"MessageType", "Detached"}, {"DeviceID", deviceID}});
}

// Refers to the live list, which may reallocate when a request arrives; copy what has to last
// while the runtime runs.
const std::vector<FakeUsbmuxd::Request>& FakeUsbmuxd::requests() const {
    return state_->requests;
}

std::vector<FakeUsbmuxd::Request> FakeUsbmuxd::requestsOf(std::string_view type) const {
    std::vector<Request> out;
    for (const auto& request : state_->requests) {
        if (request.type() == type) out.push_back(request);
    }
    return out;
}

std::size_t FakeUsbmuxd::clientCount() const {
    return state_->clients.size();
}

bool FakeUsbmuxd::isOpen(std::size_t client) const {
    return state_->at(client)->open;
}

std::string FakeUsbmuxd::tunnelBytes(std::size_t client) const {
    return state_->at(client)->tunnelBytes;
}

void FakeUsbmuxd::write(std::size_t client, platform::Bytes bytes) {
    state_->write(state_->at(client), std::move(bytes));
}

void FakeUsbmuxd::close(std::size_t client) {
    state_->close(*state_->at(client));
}

// Looked up when a Connect succeeds, so tunnels already open are unaffected.
void FakeUsbmuxd::forwardTunnelsTo(std::uint16_t port) {
    state_->forwardPort = port;
}

// Port 0 lets the system pick a free port, which local_endpoint() then reports. Further calls find
// the acceptor open and return the same port.
std::uint16_t FakeUsbmuxd::acceptDevices() {
    auto& devices = state_->devices;
    if (!devices.is_open()) {
        const asio::ip::tcp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
        devices.open(loopback.protocol());
        devices.bind(loopback);
        devices.listen();
    }
    return devices.local_endpoint().port();
}

} // namespace testsupport
