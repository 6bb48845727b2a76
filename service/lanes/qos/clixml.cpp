#include "service/lanes/qos/clixml.hpp"

#include "common/base/text.hpp"

namespace qos {
namespace {

// Gives what precedes the mark and leaves what follows it. A text without the mark is taken whole.
std::string_view take_until(std::string_view& text, std::string_view mark) {
  const std::string_view before = text.substr(0, text.find(mark));
  text.remove_prefix(std::min(text.size(), before.size() + mark.size()));
  return before;
}

std::string error_strings(std::string_view block) {
  constexpr std::string_view opening = R"(<S S="Error">)";
  std::string texts;
  take_until(block, opening);
  while (!block.empty()) {
    std::string_view element = take_until(block, opening);
    texts += base::replace_all(base::replace_all(take_until(element, "</S>"), "_x000D_", ""), "_x000A_", " ") + ' ';
  }
  return texts;
}

}  // namespace

std::string reduce_error_output(std::string_view text) {
  std::string plain;
  while (!text.empty()) {
    plain += take_until(text, "#< CLIXML");
    std::string_view block = take_until(text, "</Objs>");
    // PowerShell writes the marker as soon as it has a record, even one of progress, but may keep the XML back until it
    // exits. What the script itself writes to the stream meanwhile comes between the two.
    if (block.contains("<Objs")) plain += take_until(block, "<Objs");
    plain += error_strings(block);
  }
  return base::collapse_white_space(plain);
}

}  // namespace qos
