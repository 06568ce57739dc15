#pragma once

namespace testsupport {

// Moves the calling thread into a network namespace of its own with only loopback, up, so a test
// may bind every address without reaching anything beyond this machine. False when the process
// may not (not root): the test should skip.
bool enterPrivateNetwork();

} // namespace testsupport
