// Test hooks of the WinInet layer.
#pragma once

#include <string>

namespace platform::wininet {

// True for host names reserved never to resolve (the .test, .example,
// .invalid and .localhost domains and example.com/net/org): requests to them
// fail as unresolved without asking a name server.
bool IsReservedHostName(std::string host);

} // namespace platform::wininet

namespace platform::wininet::testing {

// Verifies servers against the certificate authorities of this PEM file
// instead of the system's (an empty name goes back to the system's).
void SetCertificateAuthorities(const std::string& caFile);

// Sends every request, whatever its host, port and flags, as plain HTTP to
// this port of 127.0.0.1; the request keeps its Host header ("host:port"),
// so the server sees where it was meant to go. 0 ends the redirection.
void SetLoopbackRedirect(unsigned short port);

} // namespace platform::wininet::testing
