#include "service/foundation/install_metadata.hpp"

#include "service/foundation/folders.hpp"
#include "tests/support/scratch.hpp"

using namespace foundation;

namespace {

const std::string digest(64, 'A');
const InstallMetadata sample{35, false, "S-1-5-7", "tauri-updater-minisign-v1", R"(C:\Пуск\a.exe)", digest, digest};

}  // namespace

TEST_CASE("the install metadata is read strictly, and only from a plain file of bounded size") {
  const Path path = MUST(service_data_file("service.json"));
  CHECK(!MUST(load_service_metadata()));

  std::string text = serialize(sample);
  CHECK(text.starts_with(R"({"protocol":35,"windows_sat":false,"owner_sid":"S-1-5-7","authority":)"));
  put_file(path, R"({"more":1,)" + text.substr(1));
  CHECK(error_of(load_service_metadata()).starts_with("metadata Windows TUN service повреждена: unknown field"));

  text.resize(65'536, ' ');
  put_file(path, text);
  CHECK(MUST(load_service_metadata()) == sample);
  put_file(path, text + ' ');
  CHECK(error_of(load_service_metadata()) == "metadata Windows TUN service небезопасна");
  MUST(win::delete_file(path));
}

TEST_CASE("every trust field of the install metadata counts") {
  CHECK(metadata_trust_fields_valid(sample));
  using Change = void (*)(InstallMetadata&);
  for (const Change spoil : std::initializer_list<Change>{
           [](auto& m) { m.protocol = 2; },
           [](auto& m) { m.protocol = 36; },
           [](auto& m) { m.owner_sid = "S-1-"; },
           [](auto& m) { m.authority += 'x'; },
           [](auto& m) { m.client_path = ""; },
           [](auto& m) { m.client_sha256.pop_back(); },
           [](auto& m) { m.service_sha256[0] = 'g'; },
       }) {
    InstallMetadata spoiled = sample;
    spoil(spoiled);
    CHECK(!metadata_trust_fields_valid(spoiled));
  }
}
