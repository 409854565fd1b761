/*
 * Polls the caller's lookup for the interface until it answers true, logging each failed try at
 * emergency level and sleeping through the supplied hook between tries.
 */
#include "application/network_wait.h"

#include "application/logging.h"

void waitForNetwork(const std::string& interfaceName, const std::function<bool(const char*)>& lookup,
                    const std::function<void()>& sleepOneSecond) {
  while (!lookup(interfaceName.c_str())) {
    makeLog(emergency, "Can't get IP settings for " + interfaceName +
                           ". Will wait 1 second and try again. Is the cable unplugged?");
    sleepOneSecond();
  }
}
