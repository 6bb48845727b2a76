// A core runs as LocalSystem, but its files come from the user. Before anything is launched they are opened as the
// client, copied where only administrators can write, and held against the sizes and digests of the request.
#pragma once

#include "service/client/client_context.hpp"
#include "service/protocol/tunnel.hpp"
#include "service/supervisor/stage.hpp"

namespace supervisor {

// The folder of one start's copies. It is removed, with all that it holds, when this object ends.
class IngressDir {
 public:
  static Result<IngressDir> create();

  IngressDir(IngressDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ~IngressDir();

  const Path& path() const { return path_; }

 private:
  explicit IngressDir(Path path) : path_(std::move(path)) {}

  Path path_;
};

struct StagedStart {
  protocol::StartRequest request;                // each file's path is that of its copy
  std::vector<protocol::SourceFile> rule_files;  // the copies that the staged configuration names instead
  IngressDir ingress;
};

// For a request that has passed `validate_start_request`. A failure leaves no copy behind.
Result<StagedStart> stage_start(const client::ClientContext& client, protocol::StartRequest request);

}  // namespace supervisor
