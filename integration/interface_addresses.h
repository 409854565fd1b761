#pragma once

// Looks up the IPv4 address, broadcast address and netmask of the named
// interface (or of an alias label "<name>:<n>"; "eth0" never matches
// "eth0.100"). On success stores them in PortConfig and in the BACnet/IP
// globals and returns true; without an IPv4 address nothing is stored.
bool getIPAddresses(const char* iface);
