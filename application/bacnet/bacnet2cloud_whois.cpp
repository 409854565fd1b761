// The D-Bus Who-Is command: the method "whois" on "/org/tuko/BACnet" sends a
// Who-Is, and every I-Am the stack receives (asked for or not) comes back as
// the signal "whoisresponse" with the text "<instance>,<vendor>".
#include "application/bacnet/bacnet2cloud.h"
#include "application/dbus/dbus_server.h"
#include "application/logging.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/whois.h"
#include "integration/porting_hooks.h"
#include "integration/whois_responses.h"

namespace {

const char* const objectName = "BACnet";
const char* const objectPath = "/org/tuko/BACnet";
const char* const interfaceName = "org.tuko.BACnet";
const char* const methodName = "whois";
const char* const signalName = "whoisresponse";
const char* const invalidRange = "org.tuko.BACnet.Error.InvalidRange";

constexpr uint32_t noLimit = 0xFFFFFFFF;

// Both limits 0xFFFFFFFF ask every device; otherwise both are device
// instances, the low one first.
bool validRange(uint32_t low, uint32_t high) {
  if (low == noLimit && high == noLimit) return true;
  return low <= high && high <= frLargestInstance;
}

void emitAnswer(const WhoIsAnswer& answer) {
  sdbus::IObject* object = dbusServer::getInstance().getDbusObject(objectName);
  if (object == nullptr) return;
  const std::string text = std::to_string(answer.instance) + "," + std::to_string(answer.vendor);
  try {
    object->emitSignal(signalName).onInterface(interfaceName).withArguments(text);
  } catch (const std::exception& e) {
    makeLog(warning, std::string("whoisresponse not emitted: ") + e.what());
  }
}

}  // namespace

void BACnet2Cloud::RegisterWithDbus() {
  sdbus::IObject* object = dbusServer::getInstance().createDbusObject(objectName, objectPath);
  if (object == nullptr) return;
  try {
    object->registerMethod(interfaceName, methodName, "uu", "", [this](sdbus::MethodCall call) {
      uint32_t low = 0;
      uint32_t high = 0;
      call >> low >> high;
      if (!validRange(low, high)) {
        const sdbus::Error refusal(invalidRange, "whois needs 0 <= low <= high <= 4194303, or 4294967295 for both");
        call.createErrorReply(refusal).send();
        return;
      }
      whois(low, high);
      call.createReply().send();
    });
    object->registerSignal(interfaceName, signalName, "s");
    object->finishRegistration();
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("D-Bus object ") + objectPath + " not exported: " + e.what());
  }
}

void BACnet2Cloud::whois(uint32_t lowLimit, uint32_t highLimit) {
  StackWorkLock work;
  frcWhoIs(lowLimit, highLimit);
}

void BACnet2Cloud::whoisResponseHandler() {
  for (;;) {
    {
      std::unique_lock<std::mutex> waiting(whoisResponseMutex);
      whoisResponseSnynchronizer.wait(waiting,
                                      [this] { return !whoisResponses.empty() || m_whoisThread.stopping(); });
      if (m_whoisThread.stopping()) return;
    }
    // Emitted without the lock: the D-Bus library's own lock may be held by
    // a "whois" call that waits for the stack, whose fraIAm needs this one.
    for (const WhoIsAnswer& answer : takeWhoIsAnswers()) emitAnswer(answer);
  }
}
