#include "application/text/json_number_grammar.h"

#include "application/text/json_characters.h"

std::size_t jsonNumberLength(std::string_view text, std::size_t at) {
  JsonNumberState state = JsonNumberState::none;
  std::size_t end = at;
  while (end < text.size()) {
    const JsonNumberState next = jsonNumberAfter(state, text[end]);
    if (next == JsonNumberState::ended || next == JsonNumberState::refused) break;
    ++end;
    // Only a digit keeps the state, in a part's digits, and then every digit
    // does: the rest of the run is read in a plain loop, so a run of 10,000
    // digits costs what a scan for digits costs.
    if (next == state)
      while (end < text.size() && jsonDigit(text[end])) ++end;
    state = next;
  }
  return jsonNumberComplete(state) ? end - at : 0;
}
