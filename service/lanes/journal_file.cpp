#include "service/lanes/journal_file.hpp"

#include "common/win/file.hpp"
#include "common/win/held_folder.hpp"
#include "service/foundation/durable_file.hpp"
#include "service/foundation/folders.hpp"

namespace lanes {
namespace {

using foundation::service_data_file;

// Some reparse points only say how a file is stored. A link is one that stands for another name. Where the file cannot
// be opened to tell, say while a scanner holds it, that is the machine's failure, and says nothing of what it is.
Result<bool> is_link(const win::Path& path) {
  const win::Handle own = TRY(win::open_file(path, {.access = FILE_READ_ATTRIBUTES, .flags = win::the_entry_itself}));
  return win::leads_elsewhere(own.get());
}

Result<std::optional<std::string>> read_if_safe(const win::Path& path, std::size_t max_size) {
  const auto own = TRY(win::if_found(win::link_metadata(path)));
  if (!own) return std::nullopt;
  if (own->is_directory() || (own->is_reparse_point() && TRY(is_link(path)))) return fail("unsafe file");
  if (own->size == 0 || own->size > max_size) return fail(Error{"unsafe file", unsafe_size});
  return TRY(win::read_file(path, max_size));
}

}  // namespace

Result<std::optional<std::string>> JournalFile::read() const {
  return read_if_safe(TRY(service_data_file(name)), max_size).context("{}", label);
}

Result<> JournalFile::write(std::string_view text) const {
  return foundation::write_record_durable(TRY(service_data_file(name)), text);
}

Result<> JournalFile::remove() const {
  return foundation::remove_file_durable(TRY(service_data_file(name)));
}

Result<> JournalFile::set_aside(std::string_view suffix) const {
  const win::Path path = TRY(service_data_file(name));
  return win::move_file(path, path + suffix);
}

}  // namespace lanes
