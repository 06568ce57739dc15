#pragma once

// The one model of the host application, on the main queue for the whole process. Making it
// starts the host: log file, identity, server, paired-device list. Afterwards it turns server
// events into a status, keeps the paired devices and the active session for display, runs the
// pairing pane's state with its 1 s expiry check, re-reads the permissions, switches accepting
// and copies the pairing link. Views never read it directly: the panel controller turns it into
// a snapshot and a bundle of actions, and redraws when an observer reports a tracked field.
//
//   auto model = host::HostModel::make(runtime);            // main queue
//   auto id = model->addObserver([](host::HostModel::Field field) { ... });
//   model->openPairing(); ... model->closePairing();
//   model->removeObserver(id);

#include "Host/App/Observers.h"
#include "Host/App/PanelDevice.h"
#include "Host/Net/HostServer.h"
#include "Platform/Runtime/RepeatingTimer.h"
#include "Platform/Runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

class HostIdentity;

class HostModel : public std::enable_shared_from_this<HostModel> {
public:
    struct Status {
        enum class Kind { connected, failed, starting, ready };
        Kind kind = Kind::starting;
        // The device's name (connected) or the listener's error (failed); empty otherwise.
        std::string text;

        static Status connected(std::string name) { return {Kind::connected, std::move(name)}; }
        static Status failed(std::string message) { return {Kind::failed, std::move(message)}; }
        static Status starting() { return {}; }
        static Status ready() { return {Kind::ready, {}}; }
        friend bool operator==(const Status&, const Status&) = default;
    };

    // The tracked fields: an observer hears of each real change (session: of every write).
    enum class Field {
        status,
        screenRecordingAllowed,
        accessibilityAllowed,
        accepting,
        showingPairing,
        pairingCode,
        lastPaired,
        devices,
        session,
    };
    using Observer = std::function<void(Field)>;
    using ObserverID = Observers<Field>::ID;

    // The port the pairing link names.
    static constexpr std::uint16_t pairingPort = 7790;
    static constexpr std::chrono::seconds expiryCheck{1};
    static constexpr std::string_view stoppedAcceptingReason = "The computer stopped accepting connections.";

    struct Options {
        // None: the production server (TCP 7790 on every address, DNS-SD, the keychain of this run).
        std::optional<HostServer::Options> server;
        // None: the host's identity from the standard user defaults and the keychain of this run.
        std::shared_ptr<HostIdentity> identity;
        // A preview makes and wires the server but starts nothing (no log file, no server, no
        // devices). None: isPreview().
        std::optional<bool> preview;
        // Turns the log file on (unless a preview); tests replace it.
        std::function<void()> startLogFile;
    };

    // Main queue, once per process.
    static std::shared_ptr<HostModel> make(platform::Runtime& runtime, const Options& options);
    static std::shared_ptr<HostModel> make(platform::Runtime& runtime);
    ~HostModel();
    HostModel(const HostModel&) = delete;
    HostModel& operator=(const HostModel&) = delete;

    // XCODE_RUNNING_FOR_PREVIEWS is exactly "1"; read once per process.
    static bool isPreview();
    static bool isPreviewValue(const char* value);

    ObserverID addObserver(Observer observer);
    void removeObserver(ObserverID id);

    // Tracked.
    const Status& status() const { return status_; }
    bool screenRecordingAllowed() const { return screenRecordingAllowed_; }
    bool accessibilityAllowed() const { return accessibilityAllowed_; }
    bool accepting() const { return accepting_; }
    bool showingPairing() const { return showingPairing_; }
    // The six digits, unformatted.
    const std::optional<std::string>& pairingCode() const { return pairingCode_; }
    const std::optional<std::string>& lastPaired() const { return lastPaired_; }
    // Newest pairing first.
    const std::vector<PanelDevice>& devices() const { return devices_; }
    const std::optional<PanelSession>& session() const { return session_; }

    // Constant.
    bool displaysSupported() const { return displaysSupported_; }
    const std::shared_ptr<HostIdentity>& identity() const { return identity_; }
    const std::shared_ptr<HostServer>& server() const { return server_; }
    const std::string& localAddress() const { return localAddress_; }

    std::string statusText() const;
    // The pairing link for the current code; none without a code.
    std::optional<std::string> pairingURL() const;

    void refreshDevices();
    void openPairing();
    void closePairing();
    void refreshPermissions();
    void setAccepting(bool on);
    void copyPairingLink();

    // The process's network host name, as devices on the local network reach it.
    static std::string networkHostName();

private:
    struct Token {};

public:
    HostModel(Token, platform::Runtime& runtime);

private:
    void start(const Options& options);
    void apply(const HostServer::Event& event);
    void notify(Field field);
    template <class T>
    void set(T& field, T value, Field which) {
        if (field == value) return;
        field = std::move(value);
        notify(which);
    }

    platform::Runtime& runtime_;

    Status status_;
    bool screenRecordingAllowed_ = false;
    bool accessibilityAllowed_ = false;
    bool accepting_ = true;
    bool showingPairing_ = false;
    std::optional<std::string> pairingCode_;
    std::optional<std::string> lastPaired_;
    std::vector<PanelDevice> devices_;
    std::optional<PanelSession> session_;

    bool displaysSupported_ = false;
    std::shared_ptr<HostIdentity> identity_;
    std::shared_ptr<HostServer> server_;
    platform::RepeatingTimer expiryTimer_;
    std::string localAddress_;

    Observers<Field> observers_;
};

} // namespace host
