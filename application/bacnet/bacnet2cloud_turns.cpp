// A device's turn in the read queue (due_requests.h): its read of
// Protocol_Services_Supported, then the next request of its poll.
#include "application/bacnet/bacnet2cloud.h"
#include "application/logging.h"
#include "bacnet/stack/core.h"

namespace {

// After a poll the stack refused the counter restarts this far below the
// poll rate, so the next attempt comes 5 cycles later.
constexpr uint64_t refusedPollBackoff = 4;

}  // namespace

DueRequests::Turn BACnet2Cloud::readTurn(std::size_t index) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  if (work.readServices && !device->PSS) {
    const int code = ReadPSS(device);
    if (code == frRcNoInvokeID) return DueRequests::Turn::noInvokeID;
    // Sent, or asked again next cycle.
    work.readServices = false;
    return DueRequests::Turn::done;
  }
  work.readServices = false;
  return work.polling ? pollTurn(index) : DueRequests::Turn::done;
}

DueRequests::Turn BACnet2Cloud::pollTurn(std::size_t index) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  const int code = device->supportRPM ? issueRPM(device, work) : issueRP(device, work);
  if (code == frRcNoInvokeID) return DueRequests::Turn::noInvokeID;
  if (code == frRcBackingOff) {
    // The device has not answered: its poll waits, from where it stands,
    // for the next cycle and the stack's leave.
    if (!work.pollWaitLogged)
      makeLog(debug, "BACnet: device " + std::to_string(device->instance) + " does not answer; its request waits");
    work.pollWaitLogged = true;
    return DueRequests::Turn::done;
  }
  if (code >= 0 && work.pollAt < work.properties.size()) return DueRequests::Turn::more;
  endPoll(index, code >= 0 || code == nothingToRead ? 0 : code);
  return DueRequests::Turn::done;
}

void BACnet2Cloud::pollNow(bacnetDevice* device) {
  const std::size_t index = indexOf(device);
  m_work[index].polling = true;
  m_work[index].pollAt = 0;
  while (pollTurn(index) == DueRequests::Turn::more) {
  }
}

void BACnet2Cloud::endPoll(std::size_t index, int code) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  work.polling = false;
  work.pollWaitLogged = false;
  if (code == 0) {
    if (device->supportRPM) m_rpmFailing.erase(device);
    return;
  }
  // Without ReadPropertyMultiple the rest waits for the next due cycle.
  if (!device->supportRPM) return;
  noteRPMNotIssued(device, code);
  const uint64_t pollRate = std::max<uint64_t>(m_pollRate(), 1);
  device->poll = pollRate - refusedPollBackoff;
}
