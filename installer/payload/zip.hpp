// Reads a ZIP archive that lies in memory: stored and deflated entries, no encryption, no ZIP64. Checksums are left
// to the caller, who has better ones.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string_view>

#include "common/base/result.hpp"

namespace payload {

// Takes the next piece of a file.
using Sink = std::function<void(std::string_view)>;

struct ZipEntry {
  std::uint16_t flags;
  std::uint16_t method;
  std::uint64_t size;  // as the directory claims it
  std::string_view data;

  // Hands over the contents in pieces of 64 KiB, but never more than `limit` bytes, and tells how many those were.
  Result<std::uint64_t> read(std::uint64_t limit, const Sink& sink) const;
};

// A view: the bytes have to outlive it.
class ZipArchive {
 public:
  static Result<ZipArchive> open(std::string_view bytes);

  // Null when no entry has exactly this name.
  const ZipEntry* find(std::string_view name) const;

 private:
  std::map<std::string_view, ZipEntry> entries_;
};

}  // namespace payload
