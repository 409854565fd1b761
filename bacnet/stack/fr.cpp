#include "bacnet/stack/fr.h"

extern "C" {
frDevInfo di;
}
