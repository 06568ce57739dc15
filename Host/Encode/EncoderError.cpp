#include "Host/Encode/EncoderError.h"

namespace host {

const char* EncoderError::what() const noexcept { return "This computer couldn\u2019t start a video encoder."; }

} // namespace host
