/*
 * Checks unitTypeText against a fixed set of unit numbers in five ranges. Every listed number must
 * give a text, and the table must hold exactly 238 + 16 + 5 + 2 + 11 = 272 entries. Sampled
 * numbers must give their exact texts, and numbers just outside each range must give nothing.
 */
#include "integration/unit_type_options.h"

#include <gtest/gtest.h>

TEST(UnitTypeOptions, HasEveryListedNumberAndNoOther) {
  size_t expected = 0;
  auto expectRange = [&](uint32_t first, uint32_t last) {
    for (uint32_t unit = first; unit <= last; ++unit, ++expected)
      EXPECT_TRUE(unitTypeText(unit).has_value()) << unit;
  };
  expectRange(0, 237);
  expectRange(239, 254);
  expectRange(47808, 47812);
  expectRange(47814, 47815);
  expectRange(50000, 50010);
  EXPECT_EQ(unitTypeOptions.size(), expected);
  EXPECT_EQ(unitTypeOptions.size(), 272u);
}

TEST(UnitTypeOptions, TextsOfTheUnitsInUse) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "m²"},          {4, "Ω"},          {29, "%RH"},         {58, "\"WC"},      {61, "\"Hg"},
      {62, "°C"},         {63, "°K"},        {64, "°F"},          {95, "no-units"},  {96, "ppm"},
      {98, "%"},          {134, "millibars"}, {145, "mΩ"},        {219, "micrograms-per-cubic-meter"},
      {239, "volt-ampere-hours"},             {254, "million-standard-cubic-feet-per-minute"},
      {47808, "standard-cubic-feet-per-day"}, {47815, "millirems-per-hour"},
      {50000, "µg/m³"},   {50006, "cumulative-counts/ft³"},       {50010, "pm"},
  };
  for (const auto& [unit, text] : cases) EXPECT_EQ(unitTypeText(unit), std::optional<std::string>(text)) << unit;
}

TEST(UnitTypeOptions, NumbersWithoutAnEntryGiveNothing) {
  // Each value sits just past a range edge, and the last is the largest uint32_t.
  for (uint32_t unit : {238u, 255u, 47807u, 47813u, 47816u, 49999u, 50011u, 4294967295u})
    EXPECT_FALSE(unitTypeText(unit).has_value()) << unit;
}
