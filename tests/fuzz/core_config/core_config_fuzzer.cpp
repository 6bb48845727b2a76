// Gives the same bytes to the check of a core's configuration for each of the three cores. What it finds of a rule
// file must be where it says, and the configuration that names the service's copies instead must pass as it stands.
#include <cstdlib>

#include "common/base/text.hpp"
#include "common/json/reader.hpp"
#include "service/protocol/core_config.hpp"

namespace {

using namespace protocol;

void require(bool holds) {
  if (!holds) std::abort();
}

// As the staging names its copies.
std::string name_copies(std::string_view config, const std::vector<RuleFile>& files) {
  std::string staged;
  std::size_t from = 0;
  for (std::size_t index = 0; index < files.size(); ++index) {
    staged.append(config.substr(from, files[index].span.offset - from))
        .append(fmt::format("\"rules-{}.srs\"", index + 1));
    from = files[index].span.offset + files[index].span.length;
  }
  return staged.append(config.substr(from));
}

void try_engine(CoreEngine engine, std::string_view config) {
  const auto checked = check_core_config(engine, config);
  if (!checked) {
    const std::string& message = checked.error().message;
    require(message.starts_with("конфиг Windows TUN ") || message == "слишком много файлов правил Windows TUN");
    return;
  }
  require(checked->size() <= max_rule_files);
  std::size_t end = 0;
  for (const RuleFile& file : *checked) {
    require(file.span.offset >= end && file.span.offset + file.span.length <= config.size());
    end = file.span.offset + file.span.length;
    json::Reader reader(config.substr(file.span.offset, file.span.length));
    require(base::trim(reader.read_string()) == file.path && reader.finish().has_value());
  }
  const auto staged = check_core_config(engine, name_copies(config, *checked));
  require(staged && staged->empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto engine : {CoreEngine::sing_box, CoreEngine::mihomo, CoreEngine::xray}) try_engine(engine, text);
  return 0;
}
