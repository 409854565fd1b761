/*
 * Keeps one admission window shared by all confirmed requests. Callers ask frWindowAdmits before
 * opening, keep the cut count that frWindowOpened returns, and later report answers, closes and
 * unanswered first tries.
 */
#include "bacnet/stack/request_window.h"

static_assert(frWindowFloor <= frWindowLargest, "window bounds in order");
static_assert((unsigned)frWindowLargest + (unsigned)frQuietRequests <= (unsigned)frMaxRequests, "window and quiet share fit the invoke ids");

extern "C" {

word frWindow = frWindowLargest;
word frWindowOpen = 0;
word frWindowCuts = 0;

void frWindowReset(void) {
  frWindow = frWindowLargest;
  frWindowOpen = 0;
  frWindowCuts = 0;
}

bool frWindowAdmits(void) { return frWindowOpen < frWindow; }

word frWindowOpened(void) {
  ++frWindowOpen;
  return frWindowCuts;
}

void frWindowClosed(void) {
  if (frWindowOpen) --frWindowOpen;
}

void frWindowAnswered(void) {
  if (frWindow < frWindowLargest) ++frWindow;
}

void frWindowFirstTryUnanswered(word cutsAtOpen) {
  // An older cut count means the window was cut after this request opened, so a batch that goes
  // silent together halves it only once.
  if (cutsAtOpen != frWindowCuts) return;
  ++frWindowCuts;
  frWindow = frWindow / 2 > frWindowFloor ? (word)(frWindow / 2) : (word)frWindowFloor;
}
}
