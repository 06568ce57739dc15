/*
 * Ties a system power assertion to the life of an object, so that dropping the pointer from make
 * releases it.
 */
#include "Host/System/PowerAssertion.h"

#include "Platform/Mac/MacPlatform.h"

namespace host {

using namespace platform;

std::unique_ptr<PowerAssertion> PowerAssertion::make(std::string_view reason) {
    IOPMAssertionID id = 0;
    // On failure no object is made, so the destructor only ever releases a granted assertion.
    if (mac().power->createAssertion(assertionType::preventUserIdleDisplaySleep, kIOPMAssertionLevelOn, reason, id) !=
        kIOReturnSuccess)
        return nullptr;
    return std::unique_ptr<PowerAssertion>(new PowerAssertion(id));
}

void PowerAssertion::declareUserActivity(std::string_view name) {
    // Required by the call but not kept.
    IOPMAssertionID lapsesByItself = 0;
    mac().power->declareUserActivity(name, IOPMUserActiveType::local, lapsesByItself);
}

PowerAssertion::~PowerAssertion() { mac().power->releaseAssertion(assertionID_); }

} // namespace host
