#include "bacnet/stack/whois.h"

extern "C" {
void whoisTimers(byte) {}
}
