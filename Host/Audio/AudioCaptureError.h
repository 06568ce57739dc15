#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace host {

// Why the computer's sound could not be tapped for the device.
class AudioCaptureError : public std::exception {
public:
    enum class Kind { tap, aggregate, start, noFormat, noOutputDevice, encoder };

    static AudioCaptureError tap(std::int32_t status) { return {Kind::tap, status}; }
    static AudioCaptureError aggregate(std::int32_t status) { return {Kind::aggregate, status}; }
    static AudioCaptureError start(std::int32_t status) { return {Kind::start, status}; }
    static AudioCaptureError noFormat() { return {Kind::noFormat, 0}; }
    static AudioCaptureError noOutputDevice() { return {Kind::noOutputDevice, 0}; }
    static AudioCaptureError encoder() { return {Kind::encoder, 0}; }

    Kind kind() const { return kind_; }
    // The failing status of tap, aggregate and start; 0 for the others.
    std::int32_t status() const { return status_; }

    // The text the device's user sees.
    const char* what() const noexcept override { return text_.c_str(); }
    // The form for log lines: "aggregate(-50)", "noFormat".
    std::string description() const;

    friend bool operator==(const AudioCaptureError& a, const AudioCaptureError& b) {
        return a.kind_ == b.kind_ && a.status_ == b.status_;
    }

private:
    AudioCaptureError(Kind kind, std::int32_t status);

    Kind kind_;
    std::int32_t status_;
    std::string text_;
};

} // namespace host
