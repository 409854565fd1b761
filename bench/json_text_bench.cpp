// The parse of a wireless logger reply (parseJsonTextKeepingOverflow) beside
// the plain parse (parseJsonText), on replies as loggers send them and on
// texts up to the reply assembler's limit that push the search for numbers
// beyond a double to its worst: long runs of digits that end in something
// that is not a number, and many objects after one such number. The wireless
// I/O thread receives every reply, so no text of that size may cost much
// more than the JSON library takes to read it, however a peer splits it
// into reads: BM_ReplyOctetByOctet feeds the reply-receiving code
// (ReplyAssembler) one octet a read.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "application/text/json_text.h"
#include "application/wireless/logger_reply.h"

namespace {

// A text may be as long as the reply assembler holds (max_length in
// logger_connection.h), 10,240 octets; the long texts come close to it.
constexpr std::size_t kRun = 10200;

std::string record(int number, const std::string& external) {
  char text[192];
  std::snprintf(text, sizeof text,
                R"({"time":"%02d-Mar-2026 %02d:%02d:00","ch_int":{"v":%.1f,"s":"N"},)"
                R"("ch_ext1":{"v":%s,"s":"N"},"ch_ext2":{"v":null}})",
                1 + number / 1440, number / 60 % 24, number % 60, 20.0 + (number % 10) / 2.0, external.c_str());
  return text;
}

// A records reply of `records` records, the first of them with `first` as
// its external channel's value.
std::string reply(int records, const std::string& first = "10001") {
  std::string text = R"({"data":[)";
  for (int i = 0; i < records; ++i) {
    if (i > 0) text += ',';
    text += record(i, i == 0 ? first : std::to_string(10001 + i));
  }
  return text + "]}";
}

std::string digits(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('1' + i % 9);
  return text;
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += part;
  return text;
}

// Runs of `length` digits, each ending in "e,", up to about kRun octets.
std::string shortRuns(std::size_t length) {
  std::string text;
  while (text.size() + length + 2 <= kRun) text += digits(length) + "e,";
  return text;
}

struct Text {
  const char* name;
  std::string text;
};

const Text texts[] = {
    // What loggers send: a records reply of 8 records (about 1 kB), and one
    // as long as a reply may be; each also with one reading beyond a double.
    {"reply_8_records", reply(8)},
    {"reply_8_records_1e999", reply(8, "1e999")},
    {"reply_10k", reply(91)},
    {"reply_10k_1e999", reply(91, "1e999")},
    {"reply_5k", reply(45)},
    // One number of 10,200 digits, and 1,700 numbers: beyond a double, kept.
    {"number_10k_digits", "[" + digits(kRun) + "]"},
    {"1e999_x1700", "[" + repeated("1e999,", 1699) + "1e999]"},
    // A run of digits that is no number: alone, which the plain parse reads
    // to its end, and after a number beyond a double, where the plain parse
    // stops at that number and the logger reply parse reads on.
    {"digits_e", "[" + digits(kRun) + "e]"},
    {"1e999_digits_e", "[1e999," + digits(kRun) + "e]"},
    {"1e999_digits_dot", "[1e999," + digits(kRun) + ".]"},
    {"1e999_fraction_e", "[1e999,1." + digits(kRun) + "e]"},
    {"1e999_runs_of_100_e", "[1e999," + shortRuns(100) + "]"},
    {"1e999_runs_of_10_e", "[1e999," + shortRuns(10) + "]"},
    // Empty objects after a number beyond a double (5,098 and 10,198 octets).
    {"1e999_objects_5k", "[1e999" + repeated(",{}", 1697) + "]"},
    {"1e999_objects_10k", "[1e999" + repeated(",{}", 3397) + "]"},
};

// Fed to the reply-receiving code an octet a read: half and all of the
// reply assembler's limit.
const std::string octetByOctet[] = {"reply_5k", "reply_10k", "1e999_objects_5k", "1e999_objects_10k"};

template <nlohmann::json (*parse)(std::string_view)>
void BM_Parse(benchmark::State& state, const std::string& text) {
  std::size_t refused = 0;
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(parse(text));
    } catch (const JsonTextError&) {
      ++refused;
    }
  }
  state.counters["refused"] = static_cast<double>(refused) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReplyOctetByOctet(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    ReplyAssembler assembler(10240);
    ReplyAssembler::Outcome outcome = ReplyAssembler::Outcome::needMore;
    for (std::size_t i = 0; i < text.size() && outcome == ReplyAssembler::Outcome::needMore; ++i)
      outcome = assembler.add(std::string_view(text).substr(i, 1));
    if (outcome != ReplyAssembler::Outcome::complete) {
      state.SkipWithError("the reply was not taken whole");
      break;
    }
    benchmark::DoNotOptimize(assembler.take());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const bool registered = [] {
  for (const Text& t : texts) {
    benchmark::RegisterBenchmark((std::string("BM_Plain/") + t.name).c_str(), BM_Parse<parseJsonText>, t.text);
    benchmark::RegisterBenchmark((std::string("BM_KeepingOverflow/") + t.name).c_str(),
                                 BM_Parse<parseJsonTextKeepingOverflow>, t.text);
  }
  for (const Text& t : texts)
    for (const std::string& name : octetByOctet)
      if (name == t.name)
        benchmark::RegisterBenchmark((std::string("BM_ReplyOctetByOctet/") + t.name).c_str(), BM_ReplyOctetByOctet,
                                     t.text);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
