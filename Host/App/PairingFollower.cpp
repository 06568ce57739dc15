#include "Host/App/PairingFollower.h"

#include "Platform/Runtime/Queue.h"

namespace host {

namespace {

// A device's name on one line: control characters become blanks.
std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return out;
}

} // namespace

PairingFollower::PairingFollower(std::shared_ptr<HostModel> model, std::shared_ptr<platform::Queue> mainQueue, Sink sink)
    : model_(std::move(model)), main_(std::move(mainQueue)), sink_(std::move(sink)) {
    observer_ = model_->addObserver([this](HostModel::Field field) {
        if (*finished_) return;
        switch (field) {
        case HostModel::Field::pairingCode:
            if (model_->pairingCode()) {
                tellCode();
            } else if (model_->showingPairing()) {
                // The code was redeemed (the device's pairing ends soon) or failed too often.
                main_->asyncAfter(redeemedWait, [this, finished = std::weak_ptr<bool>(finished_)] {
                    const auto alive = finished.lock();
                    if (alive && !*alive && !model_->pairingCode()) tell(Event::closed());
                });
            }
            break;
        case HostModel::Field::lastPaired:
            if (model_->lastPaired()) tell(Event::paired(*model_->lastPaired()));
            break;
        case HostModel::Field::showingPairing:
            if (model_->showingPairing()) break;
            // A pairing closes the pane before it names the device: wait for that to be told.
            main_->async([this, finished = std::weak_ptr<bool>(finished_)] {
                const auto alive = finished.lock();
                if (alive && !*alive) tell(Event::closed());
            });
            break;
        default: break;
        }
    });
    if (model_->showingPairing() && model_->pairingCode()) tellCode();
    else tell(Event::closed());
}

PairingFollower::~PairingFollower() {
    *finished_ = true;
    model_->removeObserver(observer_);
}

void PairingFollower::tellCode() {
    const auto& code = model_->pairingCode();
    if (!code || code == lastCode_) return;
    lastCode_ = code;
    tell(Event::shown(*code, model_->pairingURL().value_or("")));
}

void PairingFollower::tell(const Event& event) {
    if (*finished_) return;
    if (event.kind != Event::Kind::code) *finished_ = true;
    sink_(event);
}

std::string PairingFollower::line(const Event& event) {
    switch (event.kind) {
    case Event::Kind::code: return "code " + event.code + " " + event.link + "\n";
    case Event::Kind::paired: return "paired " + oneLine(event.name) + "\n";
    case Event::Kind::closed: return "closed\n";
    }
    return "closed\n";
}

std::optional<PairingFollower::Event> PairingFollower::parse(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line == "closed") return Event::closed();
    if (line.starts_with("paired ")) return Event::paired(oneLine(line.substr(7)));
    if (line.starts_with("code ")) {
        line.remove_prefix(5);
        const auto blank = line.find(' ');
        if (blank != 6 || line.find_first_not_of("0123456789") != 6 || line.size() <= 7) return std::nullopt;
        return Event::shown(std::string(line.substr(0, 6)), std::string(line.substr(7)));
    }
    return std::nullopt;
}

} // namespace host
