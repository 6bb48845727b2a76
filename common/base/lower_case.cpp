#include <algorithm>
#include <cstdint>

#include "common/base/unicode.hpp"

namespace base {
namespace {

// Every `stride`-th code point from `first` to `last` is a capital whose small letter lies `offset` away.
struct CaseRun {
  char32_t first;
  // Inclusive, and the key of the search in lower(). The runs must therefore stay in ascending
  // order and must not overlap.
  char32_t last;
  // With 2, the code points in between stay as they are, which suits blocks where capitals and
  // small letters alternate.
  std::uint8_t stride;
  // Signed, because a small letter may lie below its capital: U+0178 less 121 is U+00FF.
  std::int32_t offset;
};

// Unicode 14.0, beyond ASCII.
constexpr CaseRun case_runs[] = {
    {0xC0, 0xD6, 1, 32},         {0xD8, 0xDE, 1, 32},         {0x100, 0x12E, 2, 1},        {0x132, 0x136, 2, 1},
    {0x139, 0x147, 2, 1},        {0x14A, 0x176, 2, 1},        {0x178, 0x178, 1, -121},     {0x179, 0x17D, 2, 1},
    {0x181, 0x181, 1, 210},      {0x182, 0x184, 2, 1},        {0x186, 0x186, 1, 206},      {0x187, 0x187, 1, 1},
    {0x189, 0x18A, 1, 205},      {0x18B, 0x18B, 1, 1},        {0x18E, 0x18E, 1, 79},       {0x18F, 0x18F, 1, 202},
    {0x190, 0x190, 1, 203},      {0x191, 0x191, 1, 1},        {0x193, 0x193, 1, 205},      {0x194, 0x194, 1, 207},
    {0x196, 0x196, 1, 211},      {0x197, 0x197, 1, 209},      {0x198, 0x198, 1, 1},        {0x19C, 0x19C, 1, 211},
    {0x19D, 0x19D, 1, 213},      {0x19F, 0x19F, 1, 214},      {0x1A0, 0x1A4, 2, 1},        {0x1A6, 0x1A6, 1, 218},
    {0x1A7, 0x1A7, 1, 1},        {0x1A9, 0x1A9, 1, 218},      {0x1AC, 0x1AC, 1, 1},        {0x1AE, 0x1AE, 1, 218},
    {0x1AF, 0x1AF, 1, 1},        {0x1B1, 0x1B2, 1, 217},      {0x1B3, 0x1B5, 2, 1},        {0x1B7, 0x1B7, 1, 219},
    {0x1B8, 0x1B8, 1, 1},        {0x1BC, 0x1BC, 1, 1},        {0x1C4, 0x1C4, 1, 2},        {0x1C5, 0x1C5, 1, 1},
    {0x1C7, 0x1C7, 1, 2},        {0x1C8, 0x1C8, 1, 1},        {0x1CA, 0x1CA, 1, 2},        {0x1CB, 0x1DB, 2, 1},
    {0x1DE, 0x1EE, 2, 1},        {0x1F1, 0x1F1, 1, 2},        {0x1F2, 0x1F4, 2, 1},        {0x1F6, 0x1F6, 1, -97},
    {0x1F7, 0x1F7, 1, -56},      {0x1F8, 0x21E, 2, 1},        {0x220, 0x220, 1, -130},     {0x222, 0x232, 2, 1},
    {0x23A, 0x23A, 1, 10795},    {0x23B, 0x23B, 1, 1},        {0x23D, 0x23D, 1, -163},     {0x23E, 0x23E, 1, 10792},
    {0x241, 0x241, 1, 1},        {0x243, 0x243, 1, -195},     {0x244, 0x244, 1, 69},       {0x245, 0x245, 1, 71},
    {0x246, 0x24E, 2, 1},        {0x370, 0x372, 2, 1},        {0x376, 0x376, 1, 1},        {0x37F, 0x37F, 1, 116},
    {0x386, 0x386, 1, 38},       {0x388, 0x38A, 1, 37},       {0x38C, 0x38C, 1, 64},       {0x38E, 0x38F, 1, 63},
    {0x391, 0x3A1, 1, 32},       {0x3A3, 0x3AB, 1, 32},       {0x3CF, 0x3CF, 1, 8},        {0x3D8, 0x3EE, 2, 1},
    {0x3F4, 0x3F4, 1, -60},      {0x3F7, 0x3F7, 1, 1},        {0x3F9, 0x3F9, 1, -7},       {0x3FA, 0x3FA, 1, 1},
    {0x3FD, 0x3FF, 1, -130},     {0x400, 0x40F, 1, 80},       {0x410, 0x42F, 1, 32},       {0x460, 0x480, 2, 1},
    {0x48A, 0x4BE, 2, 1},        {0x4C0, 0x4C0, 1, 15},       {0x4C1, 0x4CD, 2, 1},        {0x4D0, 0x52E, 2, 1},
    {0x531, 0x556, 1, 48},       {0x10A0, 0x10C5, 1, 7264},   {0x10C7, 0x10C7, 1, 7264},   {0x10CD, 0x10CD, 1, 7264},
    {0x13A0, 0x13EF, 1, 38864},  {0x13F0, 0x13F5, 1, 8},      {0x1C90, 0x1CBA, 1, -3008},  {0x1CBD, 0x1CBF, 1, -3008},
    {0x1E00, 0x1E94, 2, 1},      {0x1E9E, 0x1E9E, 1, -7615},  {0x1EA0, 0x1EFE, 2, 1},      {0x1F08, 0x1F0F, 1, -8},
    {0x1F18, 0x1F1D, 1, -8},     {0x1F28, 0x1F2F, 1, -8},     {0x1F38, 0x1F3F, 1, -8},     {0x1F48, 0x1F4D, 1, -8},
    {0x1F59, 0x1F5F, 2, -8},     {0x1F68, 0x1F6F, 1, -8},     {0x1F88, 0x1F8F, 1, -8},     {0x1F98, 0x1F9F, 1, -8},
    {0x1FA8, 0x1FAF, 1, -8},     {0x1FB8, 0x1FB9, 1, -8},     {0x1FBA, 0x1FBB, 1, -74},    {0x1FBC, 0x1FBC, 1, -9},
    {0x1FC8, 0x1FCB, 1, -86},    {0x1FCC, 0x1FCC, 1, -9},     {0x1FD8, 0x1FD9, 1, -8},     {0x1FDA, 0x1FDB, 1, -100},
    {0x1FE8, 0x1FE9, 1, -8},     {0x1FEA, 0x1FEB, 1, -112},   {0x1FEC, 0x1FEC, 1, -7},     {0x1FF8, 0x1FF9, 1, -128},
    {0x1FFA, 0x1FFB, 1, -126},   {0x1FFC, 0x1FFC, 1, -9},     {0x2126, 0x2126, 1, -7517},  {0x212A, 0x212A, 1, -8383},
    {0x212B, 0x212B, 1, -8262},  {0x2132, 0x2132, 1, 28},     {0x2160, 0x216F, 1, 16},     {0x2183, 0x2183, 1, 1},
    {0x24B6, 0x24CF, 1, 26},     {0x2C00, 0x2C2F, 1, 48},     {0x2C60, 0x2C60, 1, 1},      {0x2C62, 0x2C62, 1, -10743},
    {0x2C63, 0x2C63, 1, -3814},  {0x2C64, 0x2C64, 1, -10727}, {0x2C67, 0x2C6B, 2, 1},      {0x2C6D, 0x2C6D, 1, -10780},
    {0x2C6E, 0x2C6E, 1, -10749}, {0x2C6F, 0x2C6F, 1, -10783}, {0x2C70, 0x2C70, 1, -10782}, {0x2C72, 0x2C72, 1, 1},
    {0x2C75, 0x2C75, 1, 1},      {0x2C7E, 0x2C7F, 1, -10815}, {0x2C80, 0x2CE2, 2, 1},      {0x2CEB, 0x2CED, 2, 1},
    {0x2CF2, 0x2CF2, 1, 1},      {0xA640, 0xA66C, 2, 1},      {0xA680, 0xA69A, 2, 1},      {0xA722, 0xA72E, 2, 1},
    {0xA732, 0xA76E, 2, 1},      {0xA779, 0xA77B, 2, 1},      {0xA77D, 0xA77D, 1, -35332}, {0xA77E, 0xA786, 2, 1},
    {0xA78B, 0xA78B, 1, 1},      {0xA78D, 0xA78D, 1, -42280}, {0xA790, 0xA792, 2, 1},      {0xA796, 0xA7A8, 2, 1},
    {0xA7AA, 0xA7AA, 1, -42308}, {0xA7AB, 0xA7AB, 1, -42319}, {0xA7AC, 0xA7AC, 1, -42315}, {0xA7AD, 0xA7AD, 1, -42305},
    {0xA7AE, 0xA7AE, 1, -42308}, {0xA7B0, 0xA7B0, 1, -42258}, {0xA7B1, 0xA7B1, 1, -42282}, {0xA7B2, 0xA7B2, 1, -42261},
    {0xA7B3, 0xA7B3, 1, 928},    {0xA7B4, 0xA7C2, 2, 1},      {0xA7C4, 0xA7C4, 1, -48},    {0xA7C5, 0xA7C5, 1, -42307},
    {0xA7C6, 0xA7C6, 1, -35384}, {0xA7C7, 0xA7C9, 2, 1},      {0xA7D0, 0xA7D0, 1, 1},      {0xA7D6, 0xA7D8, 2, 1},
    {0xA7F5, 0xA7F5, 1, 1},      {0xFF21, 0xFF3A, 1, 32},     {0x10400, 0x10427, 1, 40},   {0x104B0, 0x104D3, 1, 40},
    {0x10570, 0x1057A, 1, 39},   {0x1057C, 0x1058A, 1, 39},   {0x1058C, 0x10592, 1, 39},   {0x10594, 0x10595, 1, 39},
    {0x10C80, 0x10CB2, 1, 64},   {0x118A0, 0x118BF, 1, 32},   {0x16E40, 0x16E5F, 1, 32},   {0x1E900, 0x1E921, 1, 34}};

// In no run of the table, since its lower case is two code points and a run can give only one.
constexpr char32_t capital_dotted_i = 0x130;
constexpr char32_t capital_sigma = 0x3A3;
// No run leads to this small letter, as the table takes capital sigma to U+03C3. That is why
// is_cased names it separately.
constexpr char32_t final_sigma = 0x3C2;

char32_t lower(char32_t c) {
  // The table begins beyond ASCII, so these letters have to be handled here. It also spares plain
  // text the search.
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  // Finds the first run that ends at or after c. That run may still begin after c, when c lies
  // between two runs.
  const auto* run = std::ranges::lower_bound(case_runs, c, {}, &CaseRun::last);
  // The end test must come before the run is read, and the test against `first` keeps the
  // subtraction from wrapping. For U+0102 the run from 0x100 has distance 2 and stride 2, which
  // gives U+0103; U+0101 has distance 1 and stays. A negative offset works because unsigned
  // addition wraps around to the right value.
  return run != std::end(case_runs) && c >= run->first && (c - run->first) % run->stride == 0 ? c + run->offset : c;
}

bool is_cased(char32_t c) {
  const auto is_small_letter_of = [c](const CaseRun& run) {
    // Goes back from c to the capital this run would have for it, and lets lower() confirm it,
    // stride included. For U+00E9 and offset 32 the candidate is U+00C9, inside 0xC0 to 0xD6. If c
    // is smaller than the offset, the difference wraps to a huge value and the range test fails.
    return lower(c - run.offset) == c && c - run.offset >= run.first && c - run.offset <= run.last;
  };
  // The cheap tests come first, since any_of may go through the whole table with a search for each
  // run.
  return (c >= 'a' && c <= 'z') || c == final_sigma || lower(c) != c ||
         std::ranges::any_of(case_runs, is_small_letter_of);
}

// Punctuation and combining marks that do not end a word.
bool is_case_ignorable(char32_t c) {
  return std::u32string_view(U"'.:^`\u00B7\u2019").contains(c) || (c >= 0x300 && c <= 0x36F);
}

bool begins_with_cased(std::string_view text) {
  // The condition is tested before each decoding, because decode_utf8 must not be given empty
  // text.
  for (Utf8Step step; !text.empty(); text.remove_prefix(step.length)) {
    step = decode_utf8(text);
    // The first code point that is not ignorable decides. After a sigma, "'s" counts as a
    // continued word, while "' s" does not, because the blank is neither ignorable nor cased.
    if (!is_case_ignorable(step.code_point)) return is_cased(step.code_point);
  }
  return false;
}

}  // namespace

std::string to_lower(std::string_view text) {
  std::string lowered;
  lowered.reserve(text.size());
  // Zero is not cased, so a sigma with no letter before it cannot become final.
  char32_t previous = 0;
  while (!text.empty()) {
    const Utf8Step step = decode_utf8(text);
    // Has to happen before the look-ahead below. Otherwise begins_with_cased would see the sigma
    // itself, which is cased, and no sigma would ever be final.
    text.remove_prefix(step.length);
    if (step.code_point == capital_dotted_i) {
      lowered += "i\u0307";
    } else if (step.code_point == capital_sigma && is_cased(previous) && !begins_with_cased(text)) {
      // Needs a cased letter before the sigma and none after it. In the capitals sigma, alpha,
      // sigma, the first becomes U+03C3 through the table and the last U+03C2 here.
      append_utf8(lowered, final_sigma);
    } else {
      // Bytes that are not well formed arrive as the replacement character, which is in no run, so
      // the output is well formed whatever the input was.
      append_utf8(lowered, lower(step.code_point));
    }
    // Ignorable code points are passed over, so a letter, an apostrophe and then a sigma still
    // count as one word.
    if (!is_case_ignorable(step.code_point)) previous = step.code_point;
  }
  return lowered;
}

}  // namespace base
