// Test hooks of the WinInet layer.
#pragma once

#include <string>

namespace platform::wininet::testing {

// Verifies servers against the certificate authorities of this PEM file
// instead of the system's (an empty name goes back to the system's).
void SetCertificateAuthorities(const std::string& caFile);

} // namespace platform::wininet::testing
