#include "Host/System/PowerAssertion.h"

#include "Platform/Desktop/Desktop.h"

namespace host {

using namespace platform;

std::unique_ptr<PowerAssertion> PowerAssertion::make(std::string_view reason) {
    IOPMAssertionID id = 0;
    if (desktop().power->createAssertion(assertionType::preventUserIdleDisplaySleep, kIOPMAssertionLevelOn, reason, id) !=
        kIOReturnSuccess)
        return nullptr;
    return std::unique_ptr<PowerAssertion>(new PowerAssertion(id));
}

void PowerAssertion::declareUserActivity(std::string_view name) {
    IOPMAssertionID lapsesByItself = 0;
    desktop().power->declareUserActivity(name, IOPMUserActiveType::local, lapsesByItself);
}

PowerAssertion::~PowerAssertion() { desktop().power->releaseAssertion(assertionID_); }

} // namespace host
