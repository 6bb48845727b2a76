#include "service/foundation/script.hpp"

#include "tests/support/check.hpp"

using namespace foundation;

TEST_CASE("no quote that PowerShell knows can end a value") {
  CHECK(quote_script_text("it's") == "'it''s'");
  CHECK(quote_script_text("‘a’;‚b‛ “c” $d") == "'‘‘a’’;‚‚b‛‛ “c” $d'");
}

TEST_CASE("a value is never searched for placeholders") {
  const std::string script =
      fill_script("$a = __A__; $b = __B__; __A__; __CODE__ __N__ __FLAG__", {{"__A__", "__B__"},
                                                                             {"__B__", win::Path("; calc")},
                                                                             {"__CODE__", ScriptValue::code("Stop-It")},
                                                                             {"__N__", UINT64_MAX},
                                                                             {"__FLAG__", false}});
  CHECK(script == "$a = '__B__'; $b = '; calc'; '__B__'; Stop-It 18446744073709551615 $false");
}

TEST_CASE("a script is compacted and encoded") {
  CHECK(compact_script("  a # b\r\n\n  # why\n\t// why\n#if X\n") == "a # b\n#if X");
  CHECK(encode_script("aя😀") == "YQBPBD3YAN4=");
}
