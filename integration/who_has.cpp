// Who-Has for the gateway's one object: by its name in any letter case, or
// by its identifier; answered with one I-Have.
#include "application/comm_config.h"
#include "application/logging.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/whohas.h"
#include "integration/stack_strings.h"

extern "C" void fraWhoHas(word snet, bool byname, dword objid, frString* oname) {
  makeLog(debug, "void fraWhoHas(word, bool, dword, frString*)");
  const dword device = frObjectId(frObjDevice, PortConfig.rootdevinstance);
  if (byname) {
    makeLog(debug, "I-Have: By Name");
    // The I-Have carries the name as it was asked.
    if (oname && toLower(stackStringToCString(oname)) == toLower(PortConfig.rootdevname))
      frTransmitIHave(snet, device, oname);
    return;
  }
  makeLog(debug, "I-Have: By ID");
  if (objid != device) return;
  const StackString name = cstringToStackString(PortConfig.rootdevname);
  frTransmitIHave(snet, device, name.get());
}
