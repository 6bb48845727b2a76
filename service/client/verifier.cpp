#include "service/client/verifier.hpp"

#include "common/win/file.hpp"
#include "common/win/token.hpp"
#include "service/foundation/process_identity.hpp"

namespace client {
namespace {

Result<std::uint32_t> pipe_client_pid(HANDLE pipe) {
  ULONG pid = 0;
  TRY(win::check(GetNamedPipeClientProcessId(pipe, &pid) && pid != 0)
          .context("не удалось определить клиента Windows TUN service"));
  return pid;
}

std::optional<std::uint32_t> last_sub_authority(PSID sid) {
  if (!sid || !IsValidSid(sid) || *GetSidSubAuthorityCount(sid) == 0) return std::nullopt;
  return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1);
}

Result<TokenTrust> read_token_trust(HANDLE process) {
  const win::Handle token = TRY(win::open_process_token(process).context("не удалось открыть Windows token клиента"));
  const DWORD app_container = TRY(
      win::token_number(token.get(), TokenIsAppContainer).context("не удалось проверить AppContainer token клиента"));
  if (app_container != 0) return TokenTrust{.app_container = true};

  const auto label = win::TokenSid::read(token.get(), TokenIntegrityLevel);
  if (label) return TokenTrust{false, last_sub_authority(label->get())};
  if (label.error().code == ERROR_NO_DATA) return fail("Windows вернула пустой integrity level клиента");
  return fail(label.error().within("не удалось прочитать integrity level клиента"));
}

std::optional<ClientFileSnapshot> take_snapshot(const ClientContext& client, const AuthorizationFiles& files) {
  // The path is canonical, so it is no link.
  const auto image = win::link_metadata(client.image_path);
  if (!image) return std::nullopt;
  return ClientFileSnapshot{client.pid,  client.created_at,    client.image_path,      client.user_sid,
                            image->size, image->creation_time, image->last_write_time, files};
}

}  // namespace

Result<ClientContext> Verifier::admit(HANDLE pipe) {
  ClientContext client{.pid = TRY(pipe_client_pid(pipe)), .pipe = pipe};

  // While this handle is open, the ID cannot pass to another process.
  const auto process = TRY(foundation::open_client_process(client.pid, "Windows TUN service client"));
  client.image_path = process.image_path;
  client.user_sid = TRY(foundation::token_user_sid(process.handle.get()));
  if (is_low_trust(TRY(read_token_trust(process.handle.get())))) {
    return fail("Windows TUN service отклонила клиент с низким уровнем доверия");
  }

  const auto identity = TRY(foundation::probe_process(client.pid));
  if (!identity) return fail("Windows TUN service client exited during verification");
  client.created_at = identity->creation_time;
  client.authorization = TRY(verify_client_authorization(client));
  return client;
}

Result<ClientAuthorization> Verifier::verify_client_authorization(const ClientContext& client) {
  if (authority_ != release_authority) return fail("Windows TUN service установлена без release trust anchor");
  const AuthorizationFiles files = TRY(read_client_authorization_files(client.image_path));
  const auto snapshot = take_snapshot(client, files);
  if (auto cached = snapshot ? cache_.find(*snapshot) : std::nullopt) return std::move(*cached);

  ClientAuthorization authorization = TRY(verify_client_files(client.image_path, files));
  if (snapshot && snapshot == take_snapshot(client, files)) cache_.insert(*snapshot, authorization);
  return authorization;
}

}  // namespace client
